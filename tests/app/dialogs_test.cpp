// The parts of the dialogs that are not the toolkit's: the default suffix and the filter text.
#include "app/dialogs.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(AppDialogs, AppendsTheDefaultSuffixOnlyToANameWithoutExtension) {
    struct Case {
        const char* path;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/a/hosts", ".csv", "/home/a/hosts.csv"},
        {"/home/a/hosts", "_clusters.csv", "/home/a/hosts_clusters.csv"},
        {"/home/a/hosts.csv", "_clusters.csv", "/home/a/hosts.csv"},
        {"/home/a/hosts.txt", ".csv", "/home/a/hosts.txt"},
        {"/home/a.b/hosts", ".csv", "/home/a.b/hosts.csv"},  // a dot in a folder is no extension
        {"hosts", ".csv", "hosts.csv"},
        {"", ".csv", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_default_suffix(QString::fromUtf8(c.path), QString::fromUtf8(c.suffix)),
                  QString::fromUtf8(c.expected))
            << c.path << " + " << c.suffix;
    }
}

TEST(AppDialogs, FilterTextNamesEachFilterAndAllFilesMatchesEveryName) {
    EXPECT_EQ(filter_text({{"MaxMind DB", "*.mmdb"}, {"All Files", "*.*"}}),
              QStringLiteral("MaxMind DB (*.mmdb);;All Files (*)"));
    EXPECT_EQ(filter_text({{"Text", "*.txt"}, {"All", "*.*"}}),
              QStringLiteral("Text (*.txt);;All (*)"));
    EXPECT_EQ(filter_text({}), QString());
}

}  // namespace
}  // namespace tarvelin
