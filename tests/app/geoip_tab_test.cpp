// The GeoIP tab and the GeoIP step on the shared test databases: the rows, log lines and
// statuses of a lookup, last_geo, the order of the step's updates, Clear, and the layout.
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <tuple>

#include "app/app_test_support.h"
#include "app/constants.h"
#include "app/tab_kit.h"
#include "app/world_map_view.h"
#include "common/display_rows.h"

namespace tarvelin::testing {
namespace {

// The log without the times: "INFO: GeoIP lookup: 192.0.2.1", one entry per line.
std::vector<std::string> log_messages(const App& app) {
    // Tied to the start of the line, so a time inside a message stays.
    static const QRegularExpression time(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    std::vector<std::string> messages;
    for (const QString& line :
         app.tab_logs()->txt_logs()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_TRUE(time.match(line).hasMatch()) << line.toStdString();
        // remove() changes the string it is called on and `line` is const, hence the copy. A line
        // without a time fails the expectation above but is still added as it stands.
        messages.push_back(QString(line).remove(time).toStdString());
    }
    return messages;
}

// The tests open the window first, then load databases and look up addresses; both helpers work
// through `app`, which needs the open window. An ASSERT that fails in a helper ends only that
// helper, not the test.
class GeoIPTab : public WindowTest {
  protected:
    // The window with the real GeoIP step.
    App& open_geo_window() { return open_window(TaskStep(&tarvelin::geoip_lookup_step)); }

    void load(const std::string& city, const std::string& country, const std::string& asn) {
        // An empty path leaves that database out, and because all three are set each time,
        // load("", "", "") also takes away what an earlier call had loaded.
        app->tab_db()->var_city_db().set(QString::fromStdString(city));
        app->tab_db()->var_country_db().set(QString::fromStdString(country));
        app->tab_db()->var_asn_db().set(QString::fromStdString(asn));
        app->tab_db()->reload();
        // The test databases are old: their age may follow (DatabasesTab checks it).
        ASSERT_TRUE(app->lbl_status()->text().startsWith(QStringLiteral("Databases reloaded.")));
        // The reload writes to the log as well. Emptying it here lets the tests compare the whole
        // log with the lines of their lookups.
        app->tab_logs()->txt_logs()->clear();
    }

    // GeoIP Lookup with `typed` in the address entry, until the task has ended.
    void look_up(const std::string& typed) {
        app->ent_ip()->setText(QString::fromStdString(typed));
        app->run_geoip();
        // run_geoip only starts the task; rows, log lines and results arrive while the event loop
        // runs, so nothing may be checked before this wait has ended.
        ASSERT_TRUE(wait_idle());
    }
};

TEST_F(GeoIPTab, LookupBeforeAnyReloadGivesOneErrorRowAWarningAndTheAddressOnly) {
    App& a = open_geo_window();
    look_up("192.0.2.1");
    const std::string error = "No GeoIP databases loaded (City/Country/ASN).";
    EXPECT_EQ(rows_of(a.tab_geo()->tree_geo()), (Rows{{"error", error}}));
    EXPECT_EQ(log_messages(a), (std::vector<std::string>{"INFO: GeoIP lookup: 192.0.2.1",
                                                         "WARN: GeoIP error: " + error}));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("GeoIP lookup completed with warnings."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    // The error is shown in the table and logged, but the stored record holds the address alone.
    // The error row of a missing database is thus not part of last_geo, unlike city_error and
    // asn_error further down.
    EXPECT_EQ(a.context().last_results().geo.dump(), R"({"ip":"192.0.2.1"})");
}

struct GeoLookupCase {
    const char* name;
    const char* city;  // test database file names; "" leaves the slot empty
    const char* country;
    const char* asn;
    const char* typed;
    const char* ip;  // the canonical address in the record
    Rows rows;
};

// GoogleTest finds this function through the namespace of GeoLookupCase and prints the case's name
// with it; without it a failure would show the bytes of the struct.
void PrintTo(const GeoLookupCase& c, std::ostream* os) {
    *os << c.name;
}

// The 15 rows a City record gives, in the order of the table. A field without a value keeps its
// row with an empty text, so the number doesn't depend on the address. With the `ip` row and three
// ASN rows a lookup shows 1 + 15 + 3 = 19 rows, without the ASN database 16; tests below count on
// both.
const Rows LINKOPING_CITY = {
    {"city.country", "Sweden"},
    {"city.country_iso", "SE"},
    {"city.subdivision", "Östergötland County"},
    {"city.subdivision_iso", "E"},
    {"city.city", "Linköping"},
    {"city.postal", ""},
    {"city.location.latitude", "58.4167"},
    {"city.location.longitude", "15.6167"},
    {"city.location.time_zone", "Europe/Stockholm"},
    {"city.location.accuracy_radius_km", "76"},
    {"city.traits.is_anonymous_proxy", "False"},
    {"city.traits.is_satellite_provider", "False"},
    {"city.traits.is_legitimate_proxy", "False"},
    {"city.traits.autonomous_system_number", ""},
    {"city.traits.autonomous_system_organization", ""},
};

// The map test uses the same latitude and longitude to work out where the pin must be, so a change
// here has to be made there too.
const Rows LONDON_CITY = {
    {"city.country", "United Kingdom"},
    {"city.country_iso", "GB"},
    {"city.subdivision", "England"},
    {"city.subdivision_iso", "ENG"},
    {"city.city", "London"},
    {"city.postal", ""},
    {"city.location.latitude", "51.5142"},
    {"city.location.longitude", "-0.0931"},
    {"city.location.time_zone", "Europe/London"},
    {"city.location.accuracy_radius_km", "100"},
    {"city.traits.is_anonymous_proxy", "False"},
    {"city.traits.is_satellite_provider", "False"},
    {"city.traits.is_legitimate_proxy", "False"},
    {"city.traits.autonomous_system_number", ""},
    {"city.traits.autonomous_system_organization", ""},
};

Rows concat(std::initializer_list<Rows> parts) {
    Rows all;
    for (const Rows& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Joins the window fixture with the parameter interface, so a TEST_P body can use load and look_up
// as well as GetParam().
class GeoIPTabLookup : public GeoIPTab, public ::testing::WithParamInterface<GeoLookupCase> {};

TEST_P(GeoIPTabLookup, ShowsTheRecordRowsInOrderAndLogsTheAddressAsTyped) {
    const GeoLookupCase& c = GetParam();
    // An empty name must stay empty, to leave the slot unused, and not become the path of a test
    // database.
    const auto path = [](const char* name) { return *name ? mmdb(name) : std::string(); };
    App& a = open_geo_window();
    load(path(c.city), path(c.country), path(c.asn));
    look_up(c.typed);
    EXPECT_EQ(rows_of(a.tab_geo()->tree_geo()), c.rows);
    EXPECT_EQ(log_messages(a),
              (std::vector<std::string>{std::string("INFO: GeoIP lookup: ") + c.typed}));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("GeoIP lookup complete."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    ASSERT_TRUE(a.context().last_results().geo.is_object());
    EXPECT_EQ(a.context().last_results().geo.value("ip", ""), c.ip);
    // Flattening the stored record must give as many entries as the table has rows, so the table
    // neither drops a field nor adds one of its own.
    EXPECT_EQ(_flatten_dict(a.context().last_results().geo).size(), c.rows.size());
}

// The cases differ in which slots are filled and whether the address is found there. Found in both
// City and ASN, it gives all rows; missing from one, it gives that database's error row in place
// of its fields; with only the Country database, the rows begin with "country." instead of
// "city.".
INSTANTIATE_TEST_SUITE_P(
    , GeoIPTabLookup,
    ::testing::Values(
        GeoLookupCase{"CityAndAsnBothHoldTheAddress", "GeoLite2-City-Test.mmdb", "",
                      "GeoLite2-ASN-Test.mmdb", "89.160.20.130:443", "89.160.20.130",
                      concat({{{"ip", "89.160.20.130"}},
                              LINKOPING_CITY,
                              {{"asn.asn", "29518"},
                               {"asn.org", "Bredband2 AB"},
                               {"asn.network", "89.160.0.0/17"}}})},
        GeoLookupCase{
            "AsnWithoutTheAddressGivesItsErrorRow", "GeoLite2-City-Test.mmdb", "",
            "GeoLite2-ASN-Test.mmdb", "81.2.69.160:443", "81.2.69.160",
            concat({{{"ip", "81.2.69.160"}},
                    LONDON_CITY,
                    {{"asn_error", "The address 81.2.69.160 is not in the ASN database."}}})},
        GeoLookupCase{"PrivateAddressWithACityDatabase",
                      "GeoLite2-City-Test.mmdb",
                      "",
                      "",
                      "10.1.2.3",
                      "10.1.2.3",
                      {{"ip", "10.1.2.3"},
                       {"city_error", "The address 10.1.2.3 is not in the City database."}}},
        GeoLookupCase{"CountryRowsInPlaceOfCityRows",
                      "",
                      "GeoLite2-Country-Test.mmdb",
                      "",
                      "[2001:218::1]",
                      "2001:218::1",
                      {{"ip", "2001:218::1"},
                       {"country.country", "Japan"},
                       {"country.country_iso", "JP"},
                       {"country.traits.is_anonymous_proxy", "False"},
                       {"country.traits.is_satellite_provider", "False"}}}),
    [](const ::testing::TestParamInfo<GeoLookupCase>& info) {
        // The name becomes part of the test's name, so each has to be unique and made of letters
        // and digits only, without blanks or dashes.
        return std::string(info.param.name);
    });

TEST_F(GeoIPTab, EachLookupReplacesLastGeoAndTheRowsWhole) {
    App& a = open_geo_window();
    load(mmdb("GeoLite2-City-Test.mmdb"), "", mmdb("GeoLite2-ASN-Test.mmdb"));
    look_up("89.160.20.130");
    // 19 rows from the first address make leftovers easy to see: the second is in neither database
    // and must leave three.
    ASSERT_EQ(a.tab_geo()->tree_geo()->topLevelItemCount(), 19);
    look_up("10.1.2.3");
    EXPECT_EQ(rows_of(a.tab_geo()->tree_geo()),
              (Rows{{"ip", "10.1.2.3"},
                    {"city_error", "The address 10.1.2.3 is not in the City database."},
                    {"asn_error", "The address 10.1.2.3 is not in the ASN database."}}));
    // The whole record is compared as text, so a `city` or `asn` object left from the first lookup
    // would show.
    EXPECT_EQ(
        a.context().last_results().geo.dump(),
        R"({"ip":"10.1.2.3","city_error":"The address 10.1.2.3 is not in the City database.",)"
        R"("asn_error":"The address 10.1.2.3 is not in the ASN database."})");
}

// The small map under the table: a pin and its accuracy circle for a located record, a short
// text for one without location.
TEST_F(GeoIPTab, MapShowsThePinOfALocatedRecordAndSaysWhenThereIsNone) {
    App& a = open_geo_window();
    load(mmdb("GeoLite2-City-Test.mmdb"), "", "");
    WorldMapView* map = a.tab_geo()->map_geo();
    EXPECT_NE(map->overlay_text(), "");
    look_up("81.2.69.160");
    EXPECT_EQ(map->overlay_text(), "");
    // A fixed size, so the image and the pin's place worked out below belong to the same geometry.
    map->resize(360, 190);
    const QImage image = map->render_image();
    // The frame turns longitude into x and latitude into y within the map; adding the corner of
    // map_rect moves the point to where it lies in the image. The numbers are London's from
    // LONDON_CITY.
    const QPointF pin(map->map_rect().x() + map->map_frame().x(-0.0931),
                      map->map_rect().y() + map->map_frame().y(51.5142));
    // An exact colour match: the pixel at the pin's point must have the pin's own colour, with no
    // blending from the map or the accuracy circle.
    EXPECT_EQ(image.pixelColor(pin.toPoint()), QColor(MAP_PIN.r, MAP_PIN.g, MAP_PIN.b));
    look_up("10.1.2.3");
    EXPECT_EQ(map->overlay_text(),
              "No location in this record: the City database gave no coordinates.");
    // No database at all: the map says so and where to choose one.
    load("", "", "");
    look_up("81.2.69.160");
    EXPECT_EQ(map->overlay_text(), QString::fromLatin1(NO_DATABASE_MAP_TEXT));
    EXPECT_TRUE(map->overlay_text().contains(QStringLiteral("Databases tab")));
}

// The status line, log, table and last_geo before each update that reaches the UI thread.
using Moment = std::tuple<std::string, std::string, int, int, std::string>;

class MomentRecorder : public QObject {
  public:
    // A filter on the application object sees the events of every object in the main thread before
    // they are delivered, so no single receiver has to be known.
    explicit MomentRecorder(App& app) : app_(app) { qApp->installEventFilter(this); }
    // Must be taken off before the recorder goes, as the application outlives it.
    ~MomentRecorder() override { qApp->removeEventFilter(this); }

    // Consecutive equal moments are kept once.
    std::vector<Moment> moments() {
        // The filter sees the state before an update, so what the last update did is recorded only
        // by this extra look.
        take();
        return moments_;
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Calls queued from another thread arrive as MetaCall events. The look is taken before the
        // call runs, so it shows the window as the update before it left it.
        if (event->type() == QEvent::MetaCall) take();
        // False lets the event go on to its receiver; true would swallow the very updates being
        // watched.
        return false;
    }

  private:
    void take() {
        const int lines = static_cast<int>(app_.tab_logs()
                                               ->txt_logs()
                                               ->toPlainText()
                                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                               .size());
        Moment now{app_.lbl_status()->text().toStdString(), app_.lbl_busy()->text().toStdString(),
                   lines, app_.tab_geo()->tree_geo()->topLevelItemCount(),
                   app_.context().last_results().geo.dump()};
        // Events that change nothing in the five values add no entry, so the expected list doesn't
        // depend on how many such calls pass by.
        if (moments_.empty() || moments_.back() != now) moments_.push_back(std::move(now));
    }

    // A reference, so the window has to outlive the recorder.
    App& app_;
    std::vector<Moment> moments_;
};

TEST_F(GeoIPTab, UpdatesReachTheWindowInTheOrderOfTheStep) {
    App& a = open_geo_window();
    load(mmdb("GeoLite2-City-Test.mmdb"), "", "");
    // "Databases reloaded." with the old test database's age after it.
    const std::string reloaded = a.lbl_status()->text().toStdString();
    a.ent_ip()->setText(QStringLiteral("10.1.2.3"));
    a.run_geoip();
    a.run_geoip();  // refused: the flag is set
    // Put in by hand so that emptying the table can be seen: the row count goes from 1 to 0 and
    // then to 2. Without it the old and the emptied table would both have 0 rows. The tree owns
    // the row and deletes it when cleared.
    QTreeWidgetItem* old_row = new QTreeWidgetItem(QStringList{"old", "row"});
    a.tab_geo()->tree_geo()->addTopLevelItem(old_row);
    // Made after run_geoip but before the event loop runs again. The worker's updates wait in the
    // queue until then, so the first moment is the state before any of them.
    MomentRecorder recorder(a);
    ASSERT_TRUE(wait_idle());
    const std::string record =
        R"({"ip":"10.1.2.3","city_error":"The address 10.1.2.3 is not in the City database."})";
    // One change from line to line: the status, the log line, the stored record, the emptied
    // table, the two new rows, and last the closing status together with IDLE. The first line is
    // already BUSY because run_geoip sets that itself. The refused second call leaves no trace; a
    // second log line would show in the third value.
    const std::vector<Moment> expected{
        {reloaded, "BUSY", 0, 1, "{}"},
        {"Running GeoIP lookup...", "BUSY", 0, 1, "{}"},
        {"Running GeoIP lookup...", "BUSY", 1, 1, "{}"},
        {"Running GeoIP lookup...", "BUSY", 1, 1, record},
        {"Running GeoIP lookup...", "BUSY", 1, 0, record},
        {"Running GeoIP lookup...", "BUSY", 1, 2, record},
        {"GeoIP lookup complete.", "IDLE", 1, 2, record},
    };
    EXPECT_EQ(recorder.moments(), expected);
}

TEST_F(GeoIPTab, AFailureInsideTheStepIsLoggedAndKeepsWhatWasDoneBefore) {
    // The second call meets a text that the engine refuses; the actions never pass one.
    App& a = open_window([](const TaskContext& task, const std::string& ip) {
        tarvelin::geoip_lookup_step(task, ip);
        // This call throws after its log line, which is why "no address" appears as INFO first and
        // then in the ERROR line.
        tarvelin::geoip_lookup_step(task, "no address");
    });
    load(mmdb("GeoLite2-City-Test.mmdb"), "", "");
    look_up("10.1.2.3");
    EXPECT_EQ(log_messages(a), (std::vector<std::string>{
                                   "INFO: GeoIP lookup: 10.1.2.3",
                                   "INFO: GeoIP lookup: no address",
                                   "ERROR: GeoIP worker exception: Invalid IP: no address",
                               }));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("GeoIP lookup failed."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    // The failed call got as far as its log line but changed neither the table nor the record, so
    // both still hold the first call's result.
    EXPECT_EQ(rows_of(a.tab_geo()->tree_geo()),
              (Rows{{"ip", "10.1.2.3"},
                    {"city_error", "The address 10.1.2.3 is not in the City database."}}));
    EXPECT_EQ(a.context().last_results().geo.value("ip", ""), "10.1.2.3");
    // The window stays usable.
    look_up("89.160.20.130");
    // 16 rows: `ip` and the 15 City fields, as no ASN database is loaded.
    EXPECT_EQ(a.tab_geo()->tree_geo()->topLevelItemCount(), 16);
}

TEST_F(GeoIPTab, ClearEmptiesTheTableAndKeepsLastGeo) {
    App& a = open_geo_window();
    load(mmdb("GeoLite2-City-Test.mmdb"), "", mmdb("GeoLite2-ASN-Test.mmdb"));
    look_up("89.160.20.130");
    ASSERT_EQ(a.tab_geo()->tree_geo()->topLevelItemCount(), 19);
    // Taken before the click and compared after it, since Clear is meant to touch the view only.
    // An export after Clear still has this record to write.
    const std::string kept = a.context().last_results().geo.dump();
    QPushButton* clear = button(a.tab_geo(), QStringLiteral("Clear"));
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_EQ(a.tab_geo()->tree_geo()->topLevelItemCount(), 0);
    EXPECT_EQ(a.tab_geo()->tree_geo()->headerItem()->text(0), QStringLiteral("Field"));
    EXPECT_EQ(a.context().last_results().geo.dump(), kept);
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("GeoIP lookup complete."));
    // The one line is that of the lookup; Clear logs nothing.
    EXPECT_EQ(log_messages(a).size(), 1u);
}

TEST_F(GeoIPTab, TabHasTheTitleAClearButtonTheTableAndItsScrollBar) {
    App& a = open_geo_window();
    // Lets pending layout work run, so the positions measured below are final.
    QApplication::processEvents();
    auto* title = a.tab_geo()->findChild<QLabel*>(QStringLiteral("lbl_geo_title"));
    QPushButton* clear = button(a.tab_geo(), QStringLiteral("Clear"));
    auto* bar = a.tab_geo()->findChild<QScrollBar*>(QStringLiteral("tree_geo_yscroll"));
    ASSERT_TRUE(title && clear && bar);
    EXPECT_EQ(a.tab_geo()->tree_geo()->objectName(), QStringLiteral("tree_geo"));
    EXPECT_EQ(a.tab_geo()->tree_geo()->parentWidget(), a.tab_geo());

    EXPECT_EQ(title->text(), QStringLiteral("GeoIP Output (local database)"));
    EXPECT_EQ(title->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(title->font().pointSize(), 12);
    EXPECT_TRUE(title->font().bold());

    const QRect table = a.tab_geo()->tree_geo()->geometry();
    EXPECT_EQ(title->x(), 10);
    // Title and button share a strip but may differ in height, so only the higher of their top
    // edges has to lie at 10; in the same way the lower of their bottom edges counts for the gap
    // below.
    EXPECT_EQ(std::min(title->y(), clear->y()), 10);
    // QRect::bottom() is the last row inside the rectangle, y + height - 1, hence the extra 1.
    // With a bottom of 39 and the table at 46, the gap is 46 - 39 - 1 = 6 pixels.
    EXPECT_EQ(table.y() - std::max(title->geometry().bottom(), clear->geometry().bottom()) - 1, 6);
    EXPECT_EQ(table.x(), 10);
    EXPECT_EQ(clear->geometry().right(), table.right());
    // right() is the last column inside the table, so the first free one is right() + 1, and ten
    // more pixels of gap lead to the scroll bar.
    EXPECT_EQ(bar->x(), table.right() + 1 + 10);
    EXPECT_EQ(bar->geometry().right(), a.tab_geo()->width() - 1);
    EXPECT_EQ(bar->y(), table.y());
    EXPECT_EQ(bar->height(), table.height());
    // Under the table's 10 pixels, the small map to the tab's bottom.
    EXPECT_EQ(a.tab_geo()->height() - 1 - table.bottom(), 10 + a.tab_geo()->map_geo()->height());

    // Headings only, left-aligned, 320 and 780 pixels; 18 rows asked for.
    EXPECT_FALSE(a.tab_geo()->tree_geo()->rootIsDecorated());
    EXPECT_EQ(a.tab_geo()->tree_geo()->headerItem()->text(0), QStringLiteral("Field"));
    EXPECT_EQ(a.tab_geo()->tree_geo()->headerItem()->text(1), QStringLiteral("Value"));
    EXPECT_EQ(a.tab_geo()->tree_geo()->columnWidth(0), 320);
    EXPECT_EQ(a.tab_geo()->tree_geo()->columnWidth(1), 780);
    EXPECT_TRUE(a.tab_geo()->tree_geo()->header()->defaultAlignment() & Qt::AlignLeft);
    // At least, not exactly: the heading and the frame may add to the height of the 18 rows.
    EXPECT_GE(a.tab_geo()->tree_geo()->sizeHint().height(), 18 * TABLE_ROW_HEIGHT);

    // The table grows with the window, the header strip does not.
    const int before = table.height();
    // `table` is a copy of the geometry from before, so its y still serves as the old value after
    // this resize.
    root->resize(root->width() + 100, root->height() + 100);
    QApplication::processEvents();
    // All 100 pixels must go to the table, which leaves the map below it at its former height.
    EXPECT_EQ(a.tab_geo()->tree_geo()->height(), before + 100);
    EXPECT_EQ(a.tab_geo()->tree_geo()->y(), table.y());
}

}  // namespace
}  // namespace tarvelin::testing
