#include "SystemReason.h"

#include <cerrno>
#include <cstring>

std::string SystemReason(int error)
{
    // The wording of the C library's Polish messages, so that a box reads as the rest of a Polish
    // desktop does; only its "Zły argument" is put in the words of the program's own "Nieprawidłowy
    // adres".
    switch (error) {
    case EADDRINUSE:
        return "Adres jest już w użyciu";
    case EACCES:
        return "Brak dostępu";
    case EPERM:
        return "Operacja niedozwolona";
    case EHOSTUNREACH:
        return "Brak trasy do hosta";
    case ENETUNREACH:
        return "Sieć jest niedostępna";
    case EINVAL:
        return "Nieprawidłowy argument";
    case ENOSPC:
        return "Brak miejsca na urządzeniu";
    case EROFS:
        return "System plików wyłącznie do odczytu";
    case EDQUOT:
        return "Przekroczony limit dyskowy";
    case EIO:
        return "Błąd wejścia/wyjścia";
    default:
        break;
    }
    return SystemText(error);
}

std::string SystemText(int error)
{
    // The GNU strerror_r: thread-safe, and the text is never cut.
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}
