/*
 * Exercises the hand-over of listening sockets from both ends: what a registry writes for its
 * successor, what a successor accepts back, and a server made on an accepted socket. Both ends run
 * in this one process, so a descriptor number written out as text still names the same socket when
 * it is read back.
 */
#include "gatewaylib/listener/restart_registry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gatewaylib/listener/registered_listen.hpp"
#include "platform/http/tls/tls.hpp"

namespace orv::gatewaylib::listener {
namespace {

// A listening loopback socket of this process, closed at the end.
class Listening {
 public:
  Listening() {
    // Close-on-exec from the start, so that a descriptor found inheritable later was made so by
    // Env.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and several of these can be open at once.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  ~Listening() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A closed descriptor counts as not inheritable: fcntl then returns -1, which has the FD_CLOEXEC
// bit set.
bool Inheritable(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; }

TEST(RestartRegistry, EnvNamesEveryListenerInTheSameOrderAndMakesItInheritable) {
  RestartRegistry empty;
  auto none = empty.Env();
  ASSERT_TRUE(none);
  // All four entries are present even with no listener registered; the three lists are then empty
  // strings.
  ASSERT_EQ(none->size(), 4u);
  EXPECT_EQ(none->at(kRestartFds), "");
  EXPECT_EQ(none->at(kRestartNames), "");
  EXPECT_EQ(none->at(kRestartDescs), "");
  // The process's ticket keys, in an inherited in-memory file.
  const int keys = std::stoi(none->at(kRestartTicketKeys));
  EXPECT_TRUE(Inheritable(keys));
  // One byte more than the keys take, so that a file holding anything beyond them would show in
  // the count read.
  std::string held(platform::http::kTicketKeysSize + 1, '\0');
  EXPECT_EQ(::pread(keys, held.data(), held.size(), 0),
            static_cast<ssize_t>(platform::http::kTicketKeysSize));
  held.resize(platform::http::kTicketKeysSize);
  EXPECT_EQ(held, platform::http::TicketKeys());
  ::close(keys);

  Listening a, b, replaced;
  RestartRegistry registry;
  registry.Listen("127.0.0.1:8080", replaced.fd(), "127.0.0.1:8080");
  registry.Listen("127.0.0.1:8080", a.fd(), "127.0.0.1:8080");  // the later one is kept
  registry.Listen("127.0.0.1:0", b.fd(), "127.0.0.1:41000");
  // Shares b's descriptor with another name: deleting this entry must leave the other one in the
  // lists.
  registry.Listen("gone:1", b.fd(), "gone:1");
  registry.Delete("gone:1");
  EXPECT_FALSE(registry.Get("gone:1"));
  EXPECT_EQ(registry.Get("127.0.0.1:8080")->descriptor, a.fd());
  auto env = registry.Env();
  ASSERT_TRUE(env);
  EXPECT_EQ(env->at(kRestartNames), "127.0.0.1:0,127.0.0.1:8080");
  EXPECT_EQ(env->at(kRestartFds), std::to_string(b.fd()) + "," + std::to_string(a.fd()));
  EXPECT_EQ(env->at(kRestartDescs), "tcp:127.0.0.1:41000->,tcp:127.0.0.1:8080->");
  EXPECT_TRUE(Inheritable(a.fd()));
  EXPECT_TRUE(Inheritable(b.fd()));
  // Replaced under its name before Env ran, so its flag was never touched.
  EXPECT_FALSE(Inheritable(replaced.fd()));

  // A descriptor that is gone fails the hand-over.
  registry.Listen("broken:1", 987654, "broken:1");
  // One bad entry fails the whole result, although the other two sockets could still be handed
  // over.
  EXPECT_FALSE(registry.Env());
}

TEST(RestartRegistry, ASuccessorTakesOnlyListeningSocketsItWasHanded) {
  Listening a;
  // Open and valid but never put into the listening state; the third item, "x", is not even a
  // number. Only "a:1" may survive.
  const int not_listening = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::string fds = std::to_string(a.fd()) + "," + std::to_string(not_listening) + ",x";
  auto registry = RestartRegistry::FromEnvironment(fds.c_str(), "a:1,b:2,c:3", "d1,d2,d3");
  EXPECT_EQ(registry->TakeInherited("a:1"), a.fd());
  EXPECT_FALSE(registry->TakeInherited("a:1"));  // taken once
  EXPECT_FALSE(registry->TakeInherited("b:2"));
  EXPECT_FALSE(registry->TakeInherited("c:3"));
  EXPECT_FALSE(Inheritable(a.fd())) << "not handed on again unless registered anew";
  // Lists of unequal lengths are no hand-over at all.
  auto uneven = RestartRegistry::FromEnvironment(std::to_string(a.fd()).c_str(), "a:1,b:2", "d1");
  // Even the first pair, which would match up, is dropped.
  EXPECT_FALSE(uneven->TakeInherited("a:1"));
  ::close(not_listening);
}

// A server made on a handed-over socket answers on the port the predecessor bound.
TEST(RestartRegistry, ListenRegisteredServesTheSocketHandedOver) {
  RestartRegistry first;
  auto server = ListenRegistered(first, "127.0.0.1", 0, platform::http::ServerOptions{}, std::nullopt);
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_EQ(first.Get("127.0.0.1:0")->descriptor, (*server)->ListenerDescriptor());
  // The successor's own copy of the socket (a child process would inherit one).
  const int copy = ::dup((*server)->ListenerDescriptor());
  // The duplicate has its own number but shares the bound socket, so each server can own and close
  // its descriptor without ending the other's.
  auto handed = RestartRegistry::FromEnvironment(std::to_string(copy).c_str(), "127.0.0.1:0",
                                                 "tcp:x->");
  auto adopted = ListenRegistered(*handed, "127.0.0.1", 0, platform::http::ServerOptions{},
                                  std::nullopt);
  ASSERT_TRUE(adopted) << adopted.error().message;
  // Both servers asked for port 0, so a fresh bind would have landed on another port; equal ports
  // show that the socket was adopted.
  EXPECT_EQ((*adopted)->Port(), (*server)->Port());
  EXPECT_EQ((*adopted)->ListenerDescriptor(), copy);
  // Registered again under the same name, so this process can hand it on in turn.
  EXPECT_EQ(handed->Get("127.0.0.1:0")->descriptor, copy);
}

}  // namespace
}  // namespace orv::gatewaylib::listener
