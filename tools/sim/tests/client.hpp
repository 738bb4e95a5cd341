// The library's end of the line, written by hand for the simulator's own
// tests: plain writes and reads on the pty slave.
#ifndef RUVSIM_TESTS_CLIENT_HPP
#define RUVSIM_TESTS_CLIENT_HPP

#include <string>
#include <string_view>

namespace ruvsim::test {

// "02 31 30" to the bytes it names.
std::string bytes(std::string_view hex);
// The bytes as "02 31 30", for readable failures.
std::string hex(std::string_view bytes);

// Waits until the line holds nothing the library's end has not read, as
// after the terminal dropped it; fails the test when that does not come.
void waitUntilDrained(int slaveFd);
// Waits until at least `count` bytes wait unread on the line; fails the
// test when they do not come.
void waitUntilWaiting(int slaveFd, std::size_t count);

// Another program on the same device, a probe or a second register program
// that is refused: it opens the device and closes it again at once. Fails
// the test when the device does not open.
void openAndClose(const std::string& path);

class Client {
  public:
    explicit Client(const std::string& path);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(std::string_view data);
    // Exactly n bytes, as the library reads. Fails the test with what it has
    // got if the line stays quiet for several seconds or ends.
    std::string receive(std::size_t n);
    // The next read ends the line (end of file or an error), as after a
    // hang-up.
    bool hungUp();

  private:
    int fd_;
};

} // namespace ruvsim::test

#endif
