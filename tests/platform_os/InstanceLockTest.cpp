// The single-copy check: where its socket lies, who may ask the running copy to come to the
// front, and that a peer can neither keep the connection nor make it read what it sends.
#include "platform/os/InstanceLock.h"

#include "TempFolder.h"
#include "doubles/OtherUser.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Builds an Environment from a map: names not in it give nullopt. The map is captured by value, so
// the lambda outlives the argument.
platform::Environment With(std::map<std::string, std::string> values)
{
    return [values](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

// A plain client: connected file descriptor, or -1.
int Connect(const fs::path& socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy is limited to one byte less than sun_path, so the path
    // always ends in a zero byte, cut short if too long.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Processes events until `condition` holds (at most ten seconds).
bool Until(const std::function<bool()>& condition)
{
    // Runs Qt events 10 ms at a time, so the lock's socket is served on this thread while the
    // condition is polled; gives up after 10000 ms.
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class InstanceLockTest : public testing::Test {
protected:
    // A runtime folder that others can write is refused, so each test's folder is narrowed to the
    // owner first.
    void SetUp() override { ::chmod(Runtime.path().c_str(), 0700); }
    // Asks for the socket path with XDG_RUNTIME_DIR set to the test folder; on failure it records
    // the reason and gives an empty path.
    fs::path Socket(const fs::path& settings)
    {
        std::string why;
        auto socket = platform::SingleCopySocket("Volbrin", settings,
                                                 With({{"XDG_RUNTIME_DIR", Runtime.path().string()}}), why);
        EXPECT_TRUE(socket) << why;
        return socket.value_or(fs::path());
    }
    TempFolder Runtime;
};

TEST_F(InstanceLockTest, TheSocketIsNamedFromTheSettingsPathInTheRuntimeFolder)
{
    // A settings path over 200 characters: the socket name derived from it still fits sun_path, is
    // the same for the same path and differs for a different one.
    const fs::path deep = "/" + std::string(200, 'd') + "/Gravik.ini";
    const fs::path a = Socket(deep), b = Socket("/opt/gravik/Gravik.ini");
    EXPECT_EQ(a.parent_path(), Runtime.path());
    EXPECT_LT(a.string().size(), sizeof(sockaddr_un::sun_path));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Socket(deep));

    struct Case {
        const char* Name;
        std::map<std::string, std::string> Values;
    };
    TempFolder open;
    ::chmod(open.path().c_str(), 0777);
    // Each setting must be refused with a reason: unset, relative, writable by others (0777), and
    // a folder path of 121 characters, which leaves too little room in sun_path for the socket
    // name.
    const Case unusable[] = {
        {"no runtime folder", {}},
        {"a relative one", {{"XDG_RUNTIME_DIR", "run/user"}}},
        {"one others can write", {{"XDG_RUNTIME_DIR", open.path().string()}}},
        {"one too deep for a socket", {{"XDG_RUNTIME_DIR", "/" + std::string(120, 'r')}}},
    };
    for (const Case& c : unusable) {
        SCOPED_TRACE(c.Name);
        std::string why;
        EXPECT_FALSE(platform::SingleCopySocket("Volbrin", "/opt/Gravik.ini", With(c.Values), why));
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(InstanceLockTest, ASecondCopyRaisesTheFirstAndThePeerIsHungUpOn)
{
    const fs::path socket = Socket("/opt/gravik/Gravik.ini");
    // Only the first copy gets the socket; the second copy's failed Acquire makes the first emit
    // RaiseRequested once.
    platform::InstanceLock first(socket);
    int raised = 0;
    QObject::connect(&first, &platform::InstanceLock::RaiseRequested, [&] { ++raised; });
    ASSERT_TRUE(first.Acquire());
    struct stat status {};
    ASSERT_EQ(::stat(socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "only this user may connect";
    platform::InstanceLock second(socket);
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(Until([&] { return raised == 1; }));

    // A peer that keeps sending is not read: the running copy closes the connection.
    const int peer = Connect(socket);
    ASSERT_GE(peer, 0);
    ::fcntl(peer, F_SETFL, O_NONBLOCK);
    const std::string chunk(65536, 'x');
    bool closed = false;
    // The loop ends once send fails with anything but EAGAIN (MSG_NOSIGNAL turns a broken pipe
    // into an error instead of SIGPIPE), or once recv returns 0, an orderly close.
    ASSERT_TRUE(Until([&] {
        if (::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN)
            closed = true;
        char byte;
        if (::recv(peer, &byte, 1, 0) == 0)
            closed = true;
        return closed;
    }));
    ::close(peer);
    // The plain connection counted as a second raise request, though the running copy never read
    // from it.
    EXPECT_EQ(raised, 2);
}

TEST_F(InstanceLockTest, OnlyAPeerOfTheSameUserCounts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    // Another user reaching the socket (its file opened up) is hung up on and raises nothing.
    const fs::path socket = Socket("/opt/gravik/Gravik.ini");
    platform::InstanceLock running(socket);
    int raised = 0;
    QObject::connect(&running, &platform::InstanceLock::RaiseRequested, [&] { ++raised; });
    ASSERT_TRUE(running.Acquire());
    ::chmod(Runtime.path().c_str(), 0755);
    ::chmod(socket.c_str(), 0777);
    // The lambda runs in a child process as another user, and its result becomes the exit status:
    // 0 for hung up, 1 for anything received, 2 for no connection.
    const pid_t other = StartUnprivileged([&] {
        const int fd = Connect(socket);
        if (fd < 0)
            return 2;
        char byte;
        return ::recv(fd, &byte, 1, 0) == 0 ? 0 : 1;  // hung up on
    });
    int result = -1;
    QElapsedTimer waited;
    waited.start();
    // The child waits for the hang-up, which needs our event loop.
    ASSERT_TRUE(Until([&] {
        int status = 0;
        if (::waitpid(other, &status, WNOHANG) != other)
            return false;
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }));
    EXPECT_EQ(result, 0);
    // Handles any events still pending, so a late raise would be counted before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 0);

    // Another user listening first (in a folder both can write) does not make us end.
    TempFolder shared;
    ::chmod(shared.path().c_str(), 01777);
    // The other user binds this path first and opens the socket file to everyone; the "ready" file
    // shows it is listening before Acquire runs.
    const fs::path planted = shared.path() / "Volbrin.socket";
    const fs::path ready = shared.path() / "ready";
    const pid_t listener = StartUnprivileged([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, planted.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
            return 2;
        ::chmod(planted.c_str(), 0777);
        ::close(::open(ready.c_str(), O_CREAT | O_WRONLY, 0644));
        const int peer = ::accept(fd, nullptr, nullptr);
        ::close(peer);
        return 0;
    });
    ASSERT_TRUE(Until([&] { return fs::exists(ready); }));
    testing::internal::CaptureStderr();
    platform::InstanceLock ours(planted);
    // Acquire succeeds even though another user's listener holds the path, and it says so on
    // standard error.
    EXPECT_TRUE(ours.Acquire());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("another user"), std::string::npos) << said;
    // The listener returns 0 only after accept returns, so Acquire did connect to it before taking
    // over.
    EXPECT_EQ(WaitUnprivileged(listener), 0);
}

}  // namespace
