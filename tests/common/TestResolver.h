#pragma once

#include "HostLookup.h"

#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A host-name resolver that the test controls, never the machine's: it records every name it is
// asked and the thread that asks, then answers with its address or, when it has none, refuses.
// Its gate decides which lookups wait, while it is shut, until the test opens it: none, only the
// first (later lookups answer at once), or every one.
class TestResolver
{
public:
    enum class Gate { Open, FirstLookup, EveryLookup };

    explicit TestResolver(std::optional<std::uint32_t> answer, Gate gate = Gate::Open)
        : m_state(std::make_shared<State>())
    {
        m_state->answer = answer;
        m_state->gate = gate;
        m_state->shut = gate != Gate::Open;
    }

    static std::optional<std::uint32_t> loopback() { return htonl(INADDR_LOOPBACK); }

    HostLookup::Resolver function() const
    {
        return [state = m_state](const std::string &name) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->names.push_back(name);
            state->threads.push_back(std::this_thread::get_id());
            if (state->gate == Gate::EveryLookup
                || (state->gate == Gate::FirstLookup && state->names.size() == 1))
                state->changed.wait(lock, [&state] { return !state->shut; });
            return state->answer;
        };
    }

    void open()
    {
        {
            const std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->shut = false;
        }
        m_state->changed.notify_all();
    }

    std::vector<std::string> names() const
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->names;
    }

    // The names asked, as the windows' tests compare them.
    QStringList nameList() const
    {
        QStringList list;
        for (const std::string &name : names())
            list.append(QString::fromStdString(name));
        return list;
    }

    std::vector<std::thread::id> threads() const
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->threads;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::uint32_t> answer;
        Gate gate = Gate::Open;
        bool shut = false;
        std::vector<std::string> names;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<State> m_state;
};
