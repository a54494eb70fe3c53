// The inbox lock: a filing waits while another process holds it, gives up
// after the longest wait, and waits only briefly right after a give-up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "vault_fixture.hpp"

using vaulttest::VaultTest;

namespace {

// A child process that holds the lock for `hold_ms`; the constructor returns
// once the lock is held.
class LockHolder {
 public:
  // The pipe is the handshake. The child writes one byte after it has the lock, and the parent
  // blocks in read until that byte or end of file arrives, so no sleep or polling is needed to
  // know the lock is taken.
  LockHolder(const std::string& path, int hold_ms) {
    int fds[2];
    // Without a pipe there is no fork: pid_ stays -1 and held_ false, so the destructor has
    // nothing to kill and the test stops at its held() check.
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
      // An exit without a write closes the child's end of the pipe. The parent's read then returns
      // no byte, ok stays 0 and held() is false.
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char ok = 'y';
      (void)!::write(fds[1], &ok, 1);
      ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
      ::_exit(0);
    }
    ::close(fds[1]);
    char ok = 0;
    (void)!::read(fds[0], &ok, 1);
    ::close(fds[0]);
    held_ = ok == 'y';
  }
  // Ends a hold that outlasts its test, such as the 10000 ms one, and reaps the child. The kernel
  // drops the flock when the killed process's descriptor closes.
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST_F(VaultTest, FilingWaitsForAnotherProcessHoldingTheLock) {
  // O_CREAT makes a missing file but not a missing folder, so the inbox folder is made before the
  // holder opens its lock file.
  home.write("digest/inbox/.keep", "");
  LockHolder holder(vault::inbox_lock_path(), 400);
  ASSERT_TRUE(holder.held());
  const auto start = std::chrono::steady_clock::now();
  auto r = vault::change_category(inbox_shot(), "media", "demo", {});
  ASSERT_TRUE(r) << r.error();
  // The bound is below the 400 ms hold because the child is already sleeping when the clock starts
  // here.
  EXPECT_GE(seconds_since(start), 0.3);
  EXPECT_TRUE(home.exists("Vault/attachments/" + vaulttest::kShot));
}

TEST_F(VaultTest, FilingGivesUpAndThenWaitsOnlyBriefly) {
  // The first value is the longest wait, the second the wait after a give-up.
  vault::set_lock_waits_for_tests(std::chrono::milliseconds(1100), std::chrono::milliseconds(200),
                                  std::chrono::milliseconds(20));
  home.write("digest/inbox/.keep", "");
  LockHolder holder(vault::inbox_lock_path(), 10000);
  ASSERT_TRUE(holder.held());
  const std::string src = inbox_shot();

  auto start = std::chrono::steady_clock::now();
  auto first = vault::change_category(src, "media", "demo", {});
  ASSERT_FALSE(first);
  EXPECT_GE(seconds_since(start), 1.1);
  // The message counts whole seconds: 1100 ms reads as 1, and the 200 ms of the second try as 0.
  EXPECT_EQ(first.error(), "收件箱锁被别的进程占着(等了 1 秒):" + vault::inbox_lock_path() +
                               " —— 多半是老流水线 daily_digest.py 卡住了,`lsof` 这个文件能看到是谁");

  start = std::chrono::steady_clock::now();
  auto second = vault::change_category(src, "media", "demo", {});
  ASSERT_FALSE(second);
  // 0.9 s lies between the two waits, so a second try that used the full 1.1 s would fail here.
  EXPECT_LT(seconds_since(start), 0.9);
  EXPECT_NE(second.error().find("(等了 0 秒)"), std::string::npos);
  EXPECT_TRUE(home.exists("digest/inbox/" + vaulttest::kShot));  // nothing was filed
}

TEST_F(VaultTest, TwoFilingsInOneProcessExcludeEachOther) {
  auto held = vault::InboxLock::acquire();
  ASSERT_TRUE(held) << held.error();
  // Both waits are equal, so the result is the same whether or not an earlier give-up still
  // counts.
  vault::set_lock_waits_for_tests(std::chrono::milliseconds(150), std::chrono::milliseconds(150),
                                  std::chrono::milliseconds(20));
  auto r = vault::change_category(inbox_shot(), "media", "demo", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("收件箱锁被别的进程占着"), std::string::npos);
}
