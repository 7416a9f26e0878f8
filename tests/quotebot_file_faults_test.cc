// Bot mode of the built quotebot with a quote file it cannot use: a directory in its place, or a
// file it may not read. Each ends the process with status 1 and the failing step's message,
// before any network access.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/process.h"

namespace {

TEST(QuotebotFileFaults, AnUnusableQuoteFileEndsStartUpWithItsStep) {
  struct Case {
    std::string name;
    bool needsPermissions;  // run as an unprivileged user: root reads any file whatever its bits
    std::string message;
  };
  const Case kCases[] = {
      {"directory", false, "Could not read quote file: read quotes.json: Is a directory"},
      {"unreadable", true, "Could not open quote file: open quotes.json: Permission denied"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<tests::Account> as;
    if (c.needsPermissions) {
      as = tests::UnprivilegedAccount();
      if (!as)
        GTEST_SKIP() << "running as root, and there is no user \"nobody\" to run as";
    }
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quotebot_file_faults_" + std::to_string(getpid()) + "_" + c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "quotes.json";
    if (c.name == "directory") {
      std::filesystem::create_directories(file);
    } else {
      std::ofstream(file) << "[]";
      ::chmod(file.c_str(), 0);
    }
    // The API URL is a closed loopback port: reaching it would log a connection failure.
    // A copy of the program beside the file, so that an unprivileged user can run it wherever
    // the build tree is (a home folder of root, say).
    const auto program = dir / "quotebot";
    std::filesystem::copy_file(QUOTEBOT_PATH, program);
    auto r = tests::RunProcess(program.string(), {}, dir.string(),
                               {{"TELEGRAM_TOKEN", "1:secret-token-of-the-test"},
                                {"TELEGRAM_API_URL", "http://127.0.0.1:9"}},
                               30, as);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("telegram"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret-token"), std::string::npos) << r.err;
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
