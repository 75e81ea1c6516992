// The exceptions that end a handler and reach the operator in the exception box.
#pragma once

#include <stdexcept>
#include <string>

// Carries only its message text (UTF-8).
class Exception : public std::runtime_error
{
public:
    explicit Exception(const std::string &message)
        : std::runtime_error(message)
    { }
};

// A failure of a UDP channel.
class UDPSockError : public Exception
{
public:
    using Exception::Exception;
};
