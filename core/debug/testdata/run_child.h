// Runs the trace helper (trace_child) with a chosen environment and commands,
// and gives each test a temporary directory for its log and capture files.
#ifndef VXCOM_CORE_DEBUG_TESTDATA_RUN_CHILD_H
#define VXCOM_CORE_DEBUG_TESTDATA_RUN_CHILD_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace vx::test {

struct ChildResult {
  int exit_status = -1;  // as the shell sees it; -1 when killed by a signal
  std::string out;
  std::string err;
};

inline std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The child gets the parent's environment without any VX_ variable, plus
// those of env (an empty value sets the variable to an empty text).
inline ChildResult run_child(const std::map<std::string, std::string> &env,
                             const std::vector<std::string> &commands,
                             const std::filesystem::path &scratch) {
  std::vector<std::string> env_strings;
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VX_", 3) != 0) env_strings.emplace_back(*e);
  }
  for (const auto &[name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char *> envp;
  for (auto &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {VX_TRACE_CHILD};
  args.insert(args.end(), commands.begin(), commands.end());
  std::vector<char *> argv;
  for (auto &s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::string out_path = (scratch / "child.stdout").string();
  const std::string err_path = (scratch / "child.stderr").string();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ChildResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

// A fixture with a fresh temporary directory, removed afterwards.
class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vxtrace.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every child is expected to end normally (a sanitizer report in it ends
  // it otherwise) unless the case says which status it ends with.
  ChildResult run(const std::map<std::string, std::string> &env,
                  const std::vector<std::string> &commands, int expected_exit = 0) {
    ChildResult r = run_child(env, commands, dir_);
    EXPECT_EQ(r.exit_status, expected_exit) << r.err;
    return r;
  }
  std::string path(const std::string &name) const { return (dir_ / name).string(); }
  // The directory with its separator, as VX_OUTPATH and VX_INPATH expect.
  std::string dir_slash() const { return dir_.string() + "/"; }
  std::filesystem::path dir_;
};

}  // namespace vx::test

#endif  // VXCOM_CORE_DEBUG_TESTDATA_RUN_CHILD_H
