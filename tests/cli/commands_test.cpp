// The list of subcommands as the program shows it: every subcommand that make_commands gives has
// a name of its own, is listed by the program's help in the list's order with its description,
// and its own help opens with that description and ends with its examples and what it reads.
// A subcommand added to the list is checked here without a change to this test.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/cli_runner.h"

namespace tarvelin::testing {
namespace {

using tarvelin::cli::make_commands;

TEST(CliCommands, EachNameIsTheProgramsOnlyOneAndHelpListsThemInOrder) {
    const auto commands = make_commands();
    ASSERT_FALSE(commands.empty());
    const CliRun help = run_cli({"--help"});
    ASSERT_EQ(help.status, 0);
    const auto listed = help.out.find("\nSubcommands:\n");
    ASSERT_NE(listed, std::string::npos) << help.out;

    std::set<std::string> names;
    std::size_t previous = listed;
    for (const auto& command : commands) {
        const std::string name = command->name();
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "named twice";
        // "  NAME   DESCRIPTION" on a line of its own, after the subcommand before it.
        const auto line = help.out.find("\n  " + name + " ", previous);
        ASSERT_NE(line, std::string::npos) << help.out;
        const auto end = help.out.find('\n', line + 1);
        const std::string shown = help.out.substr(line + 1, end - line - 1);
        EXPECT_EQ(shown.substr(shown.size() - std::string(command->description()).size()),
                  command->description());
        previous = end;
    }
}

TEST(CliCommands, EachHelpShowsItsDescriptionExamplesAndWhatItReads) {
    for (const auto& command : make_commands()) {
        SCOPED_TRACE(command->name());
        const std::string footer = command->help_footer();
        EXPECT_EQ(footer.rfind("Examples:\n  ", 0), 0u) << footer;
        EXPECT_NE(footer.find("tarvelin-cli "), std::string::npos) << footer;
        EXPECT_NE(footer.find(std::string(" ") + command->name()), std::string::npos) << footer;
        EXPECT_NE(footer.find("\n\nReads: "), std::string::npos) << footer;

        const CliRun help = run_cli({command->name(), "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind(std::string(command->description()) + "\nUsage: tarvelin-cli " +
                                     command->name() + " ",
                                 0),
                  0u)
            << help.out;
        ASSERT_GE(help.out.size(), footer.size() + 1);
        EXPECT_EQ(help.out.substr(help.out.size() - footer.size() - 1), footer + "\n");
    }
}

}  // namespace
}  // namespace tarvelin::testing
