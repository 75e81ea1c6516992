// Which addresses are this host's: the answer follows the system's addresses as they are added
// and removed, although the list is read only after a change. Each case runs in a child process
// with a network namespace of its own, so the host's interfaces are never touched.

#include "OwnSender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int NoNamespace = 77;
constexpr int NoIpCommand = 78;

// Runs steps in a child inside a new network namespace; its exit status, or NoNamespace.
int InOwnNamespace(int (*steps)())
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(NoNamespace);
        ::_exit(steps());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool Ip(const std::string &arguments)
{
    return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Each check that fails sets its own bit of the result.
int AddressesFollowTheSystem()
{
    int failed = 0;
    if (IsHostAddress("192.0.2.77"))
        failed |= 1; // not yet the host's
    if (!Ip("addr add 192.0.2.77/32 dev lo"))
        return NoIpCommand;
    if (!IsHostAddress("192.0.2.77"))
        failed |= 2; // added: the host's at once
    if (IsHostAddress("192.0.2.78"))
        failed |= 4; // its neighbour is not
    if (!Ip("addr add 198.51.100.9/24 dev lo"))
        return NoIpCommand;
    if (!IsHostAddress("198.51.100.9") || !IsHostAddress("192.0.2.77"))
        failed |= 8; // a second one, and the first still
    if (!Ip("addr del 192.0.2.77/32 dev lo"))
        return NoIpCommand;
    if (IsHostAddress("192.0.2.77"))
        failed |= 16; // removed: no longer the host's
    if (!IsHostAddress("198.51.100.9"))
        failed |= 32; // the other stays
    if (!IsHostAddress("127.0.0.1"))
        failed |= 64; // the loopback's, always
    return failed;
}

// A list kept by its owner answers as of its last Update, without a system call.
int KeptListAnswersAsOfItsLastUpdate()
{
    int failed = 0;
    HostAddresses kept;
    kept.Update();
    if (!Ip("addr add 192.0.2.77/32 dev lo"))
        return NoIpCommand;
    if (kept.Contains("192.0.2.77"))
        failed |= 1; // not yet taken
    kept.Update();
    if (!kept.Contains("192.0.2.77"))
        failed |= 2;
    kept.Update(); // nothing announced since: the same list
    if (!kept.Contains("192.0.2.77") || kept.Contains("192.0.2.78"))
        failed |= 4;
    if (!Ip("addr del 192.0.2.77/32 dev lo"))
        return NoIpCommand;
    if (!kept.Contains("192.0.2.77"))
        failed |= 8;
    kept.Update();
    if (kept.Contains("192.0.2.77"))
        failed |= 16;
    if (!kept.Contains("127.1.2.3") || kept.Contains("localhost") || kept.Contains(""))
        failed |= 32; // 127/8 always; no name, nothing empty
    return failed;
}

void ExpectPasses(int (*steps)())
{
    const int result = InOwnNamespace(steps);
    if (result == NoNamespace)
        GTEST_SKIP() << "no network namespace of its own here (needs root)";
    ASSERT_NE(result, NoIpCommand) << "the ip command failed";
    ASSERT_NE(result, -1) << "the child did not finish";
    EXPECT_EQ(result, 0) << "checks failed, bits: " << result;
}

} // namespace

TEST(HostAddresses, FollowTheSystemsAddressesAsTheyComeAndGo)
{
    ExpectPasses(AddressesFollowTheSystem);
}

TEST(HostAddresses, KeptListAnswersAsOfItsLastUpdate)
{
    ExpectPasses(KeptListAnswersAsOfItsLastUpdate);
}
