// Permission bits do not bind root, so a test of them run as root (in CI, say) does its work in a
// child process that has dropped to the unprivileged user "nobody". No user is created: one that
// is missing makes the test skip.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>

namespace tests {

struct Account {
  uid_t uid;
  gid_t gid;
};

// When running as root: the account of "nobody" (none when there is no such user). When not
// running as root: the process's own account, which permission bits already bind.
// Call before forking: the lookup is not safe in the child of a threaded process.
inline std::optional<Account> UnprivilegedAccount() {
  if (::geteuid() != 0)
    return Account{::geteuid(), ::getegid()};
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == 0)
    return std::nullopt;
  return Account{pw->pw_uid, pw->pw_gid};
}

// In a child process: becomes `account` for good (groups, group, then user). True when it is no
// longer root afterwards, or was not to begin with.
inline bool BecomeAccount(const Account& account) {
  if (::geteuid() != 0)
    return true;
  if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
    return false;
  return ::geteuid() != 0 && ::setuid(0) != 0;
}

}  // namespace tests
