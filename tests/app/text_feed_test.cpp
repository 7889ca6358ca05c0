// The feed through which texts go into the window's text areas.
#include "app/text_feed.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "app/tab_kit.h"
#include "app/text_cut.h"

namespace tarvelin::testing {
namespace {

// The most a wait may take; it ends as soon as the feed has put everything in.
constexpr int FEED_WAIT_MS = 20000;

// `n` lines of 40 bytes, each ending in a line break, numbered from `first`.
std::string lines(int n, int first = 0) {
    std::string text;
    for (int i = first; i < first + n; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        // Pads with dots to 39 bytes, and the break makes 40, so lines(n) has 40 * n bytes and the
        // number keeps each line distinct.
        line.resize(39, '.');
        text += line + "\n";
    }
    return text;
}

class TextFeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        area = make_text_area(&parent, QStringLiteral("txt_probe"), 10);
        feed = TextFeed::of(area);
        // Every test uses the feed, so without one the setup stops before the spy is made.
        ASSERT_NE(feed, nullptr);
        // Connected before any text is set, so the counts in the tests include the first signal.
        spy = std::make_unique<QSignalSpy>(feed, &TextFeed::text_filled);
    }

    std::string shown() const { return area->toPlainText().toStdString(); }
    bool wait_filled() {
        return QTest::qWaitFor([this] { return feed->filled(); }, FEED_WAIT_MS);
    }

    // Declared first and so destroyed last: the spy goes before the parent deletes the area, and
    // the feed with it.
    QWidget parent;
    QPlainTextEdit* area = nullptr;
    TextFeed* feed = nullptr;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(TextFeedTest, IsFoundByItsAreaUnderTheAreasName) {
    EXPECT_EQ(feed->objectName(), QStringLiteral("txt_probe_feed"));
    // An area that was not made by make_text_area has no feed, and asking for one gives null.
    QPlainTextEdit plain;
    EXPECT_EQ(TextFeed::of(&plain), nullptr);
}

TEST_F(TextFeedTest, TextOfOnePieceIsInTheAreaAtOnce) {
    area->setPlainText(QStringLiteral("old"));
    // A text that fits in one piece replaces the old one within the call, and the signal comes
    // within it too. No event loop is needed.
    feed->set("first\nsecond");
    EXPECT_EQ(shown(), "first\nsecond");
    EXPECT_TRUE(feed->filled());
    EXPECT_EQ(spy->count(), 1);
    feed->append("\nthird\n");
    EXPECT_EQ(shown(), "first\nsecond\nthird\n");
    EXPECT_EQ(spy->count(), 2);
    // No undo step, as after setPlainText.
    EXPECT_TRUE(area->document()->isUndoRedoEnabled());
    EXPECT_FALSE(area->document()->isUndoAvailable());
}

TEST_F(TextFeedTest, LongTextGoesInWholeLinesPieceByPieceAfterWhatWaitsBeforeIt) {
    const std::string first = lines(20000);         // 800 000 bytes
    const std::string second = lines(3000, 20000);  // 120 000 bytes
    // Only the first piece of the first text goes in here. The two appended texts must wait behind
    // its rest, even the short tail, or the order would break.
    feed->set(first);
    feed->append(second);
    feed->append("tail");

    // Before the event loop turns: the first piece only, in whole lines.
    const std::string head = shown();
    EXPECT_FALSE(feed->filled());
    EXPECT_EQ(spy->count(), 0);
    EXPECT_GT(head.size(), 0u);
    EXPECT_LE(head.size(), FEED_PIECE_BYTES);
    EXPECT_EQ(head, first.substr(0, head.size()));
    EXPECT_EQ(head.back(), '\n');

    // One turn adds at most one piece.
    QCoreApplication::processEvents();
    // An upper bound only, so the test holds whether or not this turn has added a piece.
    EXPECT_LE(shown().size(), head.size() + FEED_PIECE_BYTES);

    ASSERT_TRUE(wait_filled());
    // Compared inside EXPECT_TRUE, so that a failure does not print two texts of about 900 KB.
    EXPECT_TRUE(shown() == first + second + "tail");
    // One signal for all three texts, sent when nothing waits any more.
    EXPECT_EQ(spy->count(), 1);
    EXPECT_FALSE(area->document()->isUndoAvailable());
}

TEST_F(TextFeedTest, ShowsLongLinesCutAndBytesThatAreNotUtf8AsReplacementCharacters) {
    const std::string long_line(3 * SHOWN_LINE_LIMIT, 'x');
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
    // and the c of "caf" is one. The byte order mark must stay in the text as U+FEFF.
    feed->set(
        "\xEF\xBB\xBF"
        "caf\xC3\xA9 \xFF\n" +
        long_line + "\nend");
    ASSERT_TRUE(wait_filled());
    EXPECT_EQ(area->toPlainText(),
              QStringLiteral("\uFEFFcaf\u00E9 \uFFFD\n") +
                  QString(static_cast<qsizetype>(SHOWN_LINE_LIMIT), QLatin1Char('x')) +
                  QStringLiteral(" [line of 49152 bytes: the first 16384 are shown]\nend"));
}

TEST_F(TextFeedTest, ClearOrANewTextDropsWhatWaits) {
    feed->set(lines(20000));
    ASSERT_FALSE(feed->filled());
    feed->clear();
    // Clearing leaves nothing waiting, so the feed counts as filled at once, yet it sends no
    // signal, as the spy shows below.
    EXPECT_TRUE(feed->filled());
    EXPECT_EQ(shown(), "");
    // Lets the event loop turn, so that a piece still scheduled from the old text would show up in
    // the cleared area.
    QTest::qWait(50);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(spy->count(), 0);

    feed->set(lines(20000));
    // The new text fits in one piece and is shown at once. The rest of the old one must not be
    // added behind it during the wait.
    feed->set(lines(3, 7));
    EXPECT_EQ(shown(), lines(3, 7));
    QTest::qWait(50);
    EXPECT_EQ(shown(), lines(3, 7));
}

TEST_F(TextFeedTest, ChangesOfItsOwnAreToldFromEdits) {
    bool edited = false;
    // A listener can tell the feed's changes from the user's by asking inserting() while the
    // change is reported.
    QObject::connect(area->document(), &QTextDocument::contentsChanged, feed,
                     [&] { edited = edited || !feed->inserting(); });
    feed->set(lines(20000));
    ASSERT_TRUE(wait_filled());
    // Emptying the area is the feed's own change as well and must not count as an edit.
    feed->clear();
    EXPECT_FALSE(edited);
    area->insertPlainText(QStringLiteral("typed"));
    EXPECT_TRUE(edited);
}

TEST_F(TextFeedTest, GoesWithItsArea) {
    feed->set(lines(20000));
    // Becomes null when the feed is destroyed, so the test can tell without touching the deleted
    // object.
    QPointer<TextFeed> alive(feed);
    // Deleted while most of the text still waits, so pieces are pending at that moment.
    delete area;
    EXPECT_TRUE(alive.isNull());
    // A feed that outlived its area would write into a deleted one here.
    QTest::qWait(50);
}

}  // namespace
}  // namespace tarvelin::testing
