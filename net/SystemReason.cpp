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
    case ENOENT:
        return "Nie ma takiego pliku ani katalogu";
    case ENOTDIR:
        return "Nie jest katalogiem";
    case EISDIR:
        return "Jest katalogiem";
    case ELOOP:
        return "Za duże zagnieżdżenie dowiązań symbolicznych";
    case ENAMETOOLONG:
        return "Za długa nazwa pliku";
    case EMFILE:
        return "Za dużo otwartych plików";
    case ENFILE:
        return "Za dużo otwartych plików w systemie";
    case ENOMEM:
        return "Nie można przydzielić pamięci";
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
