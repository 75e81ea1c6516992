// The far end in the tests: a UDP socket on a loopback address that sends datagrams to a channel
// or a window and takes what comes back, with the sender's port. Bytes is what the datagrams come
// and go as: std::vector<std::uint8_t>, or QByteArray in the window tests.
#pragma once

#include "Endpoint.h"
#include "UdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

template<typename Bytes = std::vector<std::uint8_t>> class LoopbackPeer
{
public:
    // How the peer lets time pass while it waits for a datagram, a few milliseconds at a time.
    // Empty: it waits in the system, and nothing else runs meanwhile. A window test runs Qt's
    // event loop here, so that the window can answer while the peer waits.
    using Pause = std::function<void(int milliseconds)>;

    // Bound to address ("127.0.0.1", "0.0.0.0" ...) at port (0: one of the system's choosing).
    // When that fails, ok() is false and error() says why.
    explicit LoopbackPeer(const char *address = "127.0.0.1", int port = 0, Pause pause = {})
        : m_pause(std::move(pause))
    {
        net::Endpoint local;
        if (!net::ParseDottedAddress(address, local.address) || port < 0 || port > 0xFFFF) {
            fail(EINVAL);
            return;
        }
        local.port = static_cast<std::uint16_t>(port);
        try {
            m_socket = net::UdpSocket(local);
        } catch (const std::system_error &error) {
            fail(error.code().value());
            return;
        }
        // Room for the answers to a burst of a few hundred reports, read after the burst.
        m_socket.SetOption(SOL_SOCKET, SO_RCVBUF, 4 << 20);
        m_port = m_socket.Local().port;
    }
    explicit LoopbackPeer(Pause pause)
        : LoopbackPeer("127.0.0.1", 0, std::move(pause))
    { }

    bool ok() const { return m_error.empty(); }
    // Why the last call failed, as the system says it.
    const char *error() const { return m_error.c_str(); }
    int errorNumber() const { return m_errorNumber; }
    int port() const { return m_port; }

    bool sendTo(int port, const Bytes &bytes, std::uint32_t address = net::LoopbackAddress)
    {
        const net::Endpoint to {address, static_cast<std::uint16_t>(port)};
        if (m_socket.SendTo(bytes.data(), static_cast<std::size_t>(bytes.size()), to) < 0) {
            fail(errno);
            return false;
        }
        return true;
    }

    // Waits at most timeoutMs for one datagram; fromPort (when given) receives its sender's port.
    bool receive(Bytes &bytes, int timeoutMs, int *fromPort = nullptr)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
            net::Endpoint from;
            // With a pause the socket is only looked at, and the pause lets the time pass.
            const ssize_t got = m_socket.ReceiveWithin(m_buffer.data(), m_buffer.size(), &from,
                                                       m_pause ? 0 : static_cast<int>(left));
            if (got >= 0) {
                bytes.resize(static_cast<decltype(bytes.size())>(got));
                if (got > 0)
                    std::memcpy(bytes.data(), m_buffer.data(), static_cast<std::size_t>(got));
                if (fromPort)
                    *fromPort = from.port;
                return true;
            }
            if (errno != ETIMEDOUT) {
                fail(errno);
                return false;
            }
            if (!m_pause || left == 0) {
                m_errorNumber = ETIMEDOUT;
                m_error = "nothing arrived within " + std::to_string(timeoutMs) + " ms";
                return false;
            }
            m_pause(static_cast<int>(std::min<long long>(left, 5)));
        }
    }

    // The next datagram, or none (an empty array; a null one for QByteArray) when nothing came
    // within timeoutMs.
    Bytes receive(int timeoutMs = 3000, int *fromPort = nullptr)
    {
        Bytes bytes;
        return receive(bytes, timeoutMs, fromPort) ? bytes : Bytes();
    }

    // True when nothing arrives within waitMs.
    bool nothingWithin(int waitMs)
    {
        Bytes bytes;
        return !receive(bytes, waitMs);
    }

private:
    void fail(int error)
    {
        m_errorNumber = error;
        m_error = std::system_category().message(error);
    }

    net::UdpSocket m_socket;
    Pause m_pause;
    int m_port = 0;
    int m_errorNumber = 0;
    std::string m_error;
    // Room for the largest datagram that IPv4 carries, whole.
    std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(65536);
};
