// Install, uninstall and the foreground service run, through the test daemon program.
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/registry.h"
#include "platform/service.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

using plex::test::EnvOverride;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WaitFor;
using testing::HasSubstr;
using testing::Not;

namespace pf = plex::platform;

namespace {

// Value reads this key from the test process while the daemon program writes it from its own, so
// the name must match the service name plextestd that the program reports in its messages.
constexpr const char *kKey = "SYSTEM\\CurrentControlSet\\Services\\plextestd";

// Starts the program with the arguments, its output and errors going to the file.
pid_t Start(const std::string &program, const std::vector<std::string> &args,
            const std::string &output) {
    // The child takes a copy of the environment at this point and execv passes it on, so a
    // variable meant for the program has to be set before Start is called.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        // The program path doubles as argv[0]. The casts are needed because execv takes pointers
        // to non-const char; the strings belong to the caller and outlive the call.
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be printed twice; 127 is the shell's
        // status for a command not found.
        _exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR starts it again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is folded into the shell's convention: SIGKILL, number 9, gives 137, which
    // can't be mistaken for the 0 and 1 the tests expect from the program.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Ran {
    int status;
    std::string output;
};

// The file is read only after Wait has returned, so the program's own output is complete. Start
// truncates the file, so a second run with the same name doesn't show the first run's text.
Ran RunProgram(const std::string &program, const std::vector<std::string> &args,
               const std::string &output) {
    int status = Wait(Start(program, args, output));
    return {status, ReadFile(output)};
}

// Looks one value up in the service's record. A missing key and a missing value give different
// marker texts instead of an error, so a test can compare either directly, as the check after an
// uninstall does with "(no record)".
std::string Value(const char *name) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!pf::RegistryGetValues(kKey, &values))
        return "(no record)";
    for (auto &[key, value] : values)
        if (key == name)
            return value;
    return "(no value)";
}

// Gives each test its own registry directory and output file. The order of the members matters:
// dir is built first because the registry path and out are made from it, and it is destroyed last.
class ServiceTest : public testing::Test {
  protected:
    TempDir dir;
    EnvOverride registry{"PLEXCORE66_REGISTRY", dir.path() + "/registry"};
    std::string daemon = PLEXCORE66_TEST_DAEMON;
    std::string out = dir.file("out");

    // ASSERT_EQ returns from this helper only, so a failed install is recorded but the calling
    // test runs on.
    void Install() { ASSERT_EQ(RunProgram(daemon, {"-install", "-no_banner"}, out).status, 0); }

    // Starts the foreground run, as the record's command line would, and waits until it
    // reports running.
    pid_t StartService() {
        // The service gets an output file of its own, because it is still running while a later
        // uninstall truncates and writes out.
        pid_t pid = Start(daemon, {"-service", "-no_banner"}, dir.file("service_out"));
        // Polls the record, which is how the run makes its state visible to this process. The
        // check is an EXPECT, so the pid still reaches the caller, which has to reap the process.
        EXPECT_TRUE(WaitFor([] { return Value("State") == "4"; }));
        return pid;
    }
};

} // namespace

TEST_F(ServiceTest, InstallWritesTheRecord) {
    // A program path with a blank and a quote is one shell word in the command line.
    const std::string copy_dir = dir.file("it's here");
    ASSERT_EQ(mkdir(copy_dir.c_str(), 0700), 0);
    const std::string copy = copy_dir + "/test daemon";
    // The copy's path holds an apostrophe and a blank, so the shell gets it in double quotes;
    // single quotes do for the daemon's own path.
    ASSERT_EQ(XutSystem(("cp '" + daemon + "' \"" + copy + "\"").c_str()), 0);
    Ran ran = RunProgram(copy, {"-install", "-autostart", "-no_banner"}, out);
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.output, HasSubstr("The service plextestd is installed"));
    std::string quoted = copy;
    // Inside single quotes an apostrophe has to close the quotes, appear escaped, and open them
    // again: it's becomes it'\''s. Only the first apostrophe in the path is replaced, the one from
    // the directory name.
    quoted.replace(quoted.find('\''), 1, "'\\''");
    EXPECT_EQ(Value("ImagePath"), "'" + quoted + "' -service");
    EXPECT_EQ(Value("DisplayName"), "Plex Test Daemon");
    EXPECT_EQ(Value("Start"), "2");
    EXPECT_EQ(Value("Type"), "16");
    EXPECT_EQ(Value("ErrorControl"), "1");
    EXPECT_EQ(Value("ObjectName"), "LocalSystem");

    // This install names a different program path and leaves out -autostart, which would give a
    // Start of 3. The value 2 read afterwards therefore shows that the refused install left the
    // record alone.
    ran = RunProgram(daemon, {"-install", "-no_banner"}, out);
    EXPECT_EQ(ran.status, 1);
    EXPECT_THAT(ran.output, HasSubstr("The service plextestd already exists"));
    EXPECT_EQ(Value("Start"), "2");
}

TEST_F(ServiceTest, UninstallOfAMissingService) {
    Ran ran = RunProgram(daemon, {"-uninstall", "-no_banner"}, out);
    EXPECT_EQ(ran.status, 1);
    EXPECT_THAT(ran.output, HasSubstr("There is no service plextestd"));
}

TEST_F(ServiceTest, UninstallStopsTheRunningService) {
    Install();
    pid_t service = StartService();
    // execv keeps the process id, so the id from fork is the one the service itself records.
    EXPECT_EQ(Value("ProcessId"), std::to_string(service));
    Ran ran = RunProgram(daemon, {"-uninstall", "-no_banner"}, out);
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.output, HasSubstr("Stopping the service plextestd"));
    EXPECT_THAT(ran.output, HasSubstr("The service plextestd is stopped"));
    EXPECT_THAT(ran.output, HasSubstr("The service plextestd is removed"));
    EXPECT_EQ(Value("State"), "(no record)");
    EXPECT_EQ(Wait(service), 0); // the service run ended after the stop
}

TEST_F(ServiceTest, ServiceThatIgnoresTheStop) {
    Install();
    // Set before StartService, since the service receives its environment when it is forked. The
    // uninstall below succeeds and removes the record although the service is still alive.
    EnvOverride mode("PLEX_TEST_DAEMON", "ignore");
    pid_t service = StartService();
    Ran ran = RunProgram(daemon, {"-uninstall", "-no_banner"}, out);
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.output, HasSubstr("The service plextestd did not stop"));
    EXPECT_THAT(ran.output, HasSubstr("The service plextestd is removed"));
    // The service outlives its record here, so the test has to end and reap it itself.
    kill(service, SIGKILL);
    Wait(service);
}

TEST_F(ServiceTest, ServiceWhoseProcessWasKilledCountsAsStopped) {
    Install();
    pid_t service = StartService();
    kill(service, SIGKILL);
    // A killed process keeps its process id until it is reaped, so the wait has to come before the
    // query for the process to be really gone.
    Wait(service);
    EXPECT_EQ(Value("State"), "4"); // what the run left behind
    pf::ServiceStatus status;
    ASSERT_EQ(pf::ServiceQuery("plextestd", &status), 0);
    // The record still says 4, yet the query answers stopped, so a caller must not take the State
    // value alone as the truth.
    EXPECT_EQ(status.state, pf::kServiceStopped);
    Ran ran = RunProgram(daemon, {"-uninstall", "-no_banner"}, out);
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.output, Not(HasSubstr("Stopping the service")));
    EXPECT_THAT(ran.output, HasSubstr("The service plextestd is removed"));
}

TEST_F(ServiceTest, RemovalThatFails) {
    Install();
    // The record made unwritable; root writes anyway, so it also gets a subkey, which
    // keeps a key from being removed.
    const std::string key_dir =
        dir.path() + "/registry/system/currentcontrolset/services/plextestd";
    ASSERT_TRUE(pf::RegistrySetString((std::string(kKey) + "\\Parameters").c_str(), "a", "b"));
    // A key is a directory whose path is in lower case, unlike kKey. The ASSERT also catches a
    // wrong path, which would leave the record writable.
    ASSERT_EQ(chmod(key_dir.c_str(), 0500), 0);
    Ran ran = RunProgram(daemon, {"-uninstall", "-no_banner"}, out);
    // The permissions are put back before the checks, so the directory can be changed and deleted
    // again whatever the result.
    chmod(key_dir.c_str(), 0700);
    EXPECT_EQ(ran.status, 1);
    EXPECT_THAT(ran.output, HasSubstr("Unable to remove the service plextestd"));
    // 3 is the Start value of an install without -autostart; reading it shows that the failed
    // removal left the values in place.
    EXPECT_EQ(Value("Start"), "3");
}

TEST_F(ServiceTest, ServiceWithoutARecord) {
    Ran ran = RunProgram(daemon, {"-service", "-no_banner"}, out);
    EXPECT_EQ(ran.status, 1);
}

TEST_F(ServiceTest, PasswordLeavesTheCommandLine) {
    EnvOverride mode("PLEX_TEST_DAEMON", "show");
    Ran ran = RunProgram(daemon, {"-username", "u", "-password", "s3cret", "-no_banner"}, out);
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.output, HasSubstr("password=s3cret\n"));
    EXPECT_THAT(ran.output, HasSubstr("-password ****** "));
    // The text before "password=" is the part that shows the command line, and the secret must not
    // occur there. The search can't stop at the option itself, because "-password" is followed by
    // a blank and not by an equals sign.
    EXPECT_THAT(ran.output.substr(0, ran.output.find("password=")), Not(HasSubstr("s3cret")));
}

TEST_F(ServiceTest, DatabaseThatCannotBeOpened) {
    plex::test::WriteFile(dir.file("not_a_dir"), "");
    // Replaces the fixture's registry path for the rest of this test with a plain file, under
    // which no key directory can be opened or made.
    EnvOverride broken("PLEXCORE66_REGISTRY", dir.file("not_a_dir"));
    for (const char *action : {"-install", "-uninstall"}) {
        SCOPED_TRACE(action);
        Ran ran = RunProgram(daemon, {action, "-no_banner"}, out);
        EXPECT_EQ(ran.status, 1);
        EXPECT_THAT(ran.output, HasSubstr("Unable to open the service control manager"));
    }
}
