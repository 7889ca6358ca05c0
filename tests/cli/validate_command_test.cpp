// validate: canonical texts on standard output, "Invalid IP: {s}" on standard error.
#include <gtest/gtest.h>

#include "cli/cli_runner.h"

namespace tarvelin::testing {
namespace {

// One run of the program: args includes the subcommand, and input is what it reads from standard
// input.
struct ValidateCase {
    std::string label;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// Brackets, outer spaces and the port are dropped, and the mapped address comes out in
// hexadecimal: 192.0 is c000 and 2.1 is 201. One invalid text makes the status 1, but the valid
// ones around it are still printed. In a message a line feed becomes a space and the escape byte
// becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
TEST(CliValidate, CanonicalTextPerAddressAndTheMessagePerInvalidText) {
    const std::vector<ValidateCase> cases = {
        {"arguments with clean-up",
         {"validate", "[2001:DB8:0:0::1]", " 192.0.2.1:8080 ", "::ffff:192.0.2.1"},
         "",
         "2001:db8::1\n192.0.2.1\n::ffff:c000:201\n",
         "",
         0},
        {"an invalid argument among valid ones",
         {"validate", "10.0.0.1", "10.0.0.256", "fe80::1"},
         "",
         "10.0.0.1\nfe80::1\n",
         "Invalid IP: 10.0.0.256\n",
         1},
        {"standard input, one per line, blank lines skipped",
         {"validate"},
         "1.2.3.4\r\n\n   \n[::1]\nexample.org\n2001:db8::1",
         "1.2.3.4\n::1\n2001:db8::1\n",
         "Invalid IP: example.org\n",
         1},
        {"a message stays on one line and sends no control sequence",
         {"validate", "a\nb\x1b[31m"},
         "",
         "",
         "Invalid IP: a b\xEF\xBF\xBD[31m\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = run_cli(c.args, c.input);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
    }
}

}  // namespace
}  // namespace tarvelin::testing
