// The Batch tab's map of a million-address batch on the UI thread. The summary is counted on
// the batch's worker (timed here too, against the batch itself, in batch_bench); what the UI
// thread does with it is timed here, each step on its own: handing the summary to the view,
// every event until the map is on screen at the window's usual size and at a large one (the
// picture is drawn on a worker; the places within 3 px are merged per picture), painting a
// ready picture, the tooltip of a point, and Save Map (drawn, encoded and written).
// Goal: no step over 50 ms.
//
// Environment (scripts/bench.sh sets it): TARVELIN_BENCH_CITY, the City database.
// Argument: the number of addresses (default 1000000).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "address_list.h"
#include "analysis_engine/analysis_engine.h"
#include "app/world_map_view.h"
#include "export/batch_list.h"
#include "export/batch_run.h"
#include "geo/geoip_engine.h"

namespace {

// The longest of `rounds` runs of `step`, in milliseconds.
template <typename F>
double longest_ms(int rounds, F&& step) {
    double longest = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        step(i);
        longest = std::max(longest, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    QApplication app(argc, argv);
    const char* city = std::getenv("TARVELIN_BENCH_CITY");
    tarvelin::GeoIPEngine geo;
    if (city == nullptr || geo.set_paths(city, "", "") || geo.metadata().empty()) {
        std::fprintf(stderr, "map_view_bench: set TARVELIN_BENCH_CITY to a City database\n");
        return 1;
    }
    const tarvelin::AnalysisEngine analysis("/nonexistent-assets");
    const std::vector<std::string> ips =
        tarvelin::parse_batch_list(tarvelin::bench::list_text(count));
    tarvelin::BatchAccumulator acc(analysis, tarvelin::BatchAccumulator::Rows::Drop);
    tarvelin::run_batch_lookups(ips, tarvelin::BatchSources{geo, nullptr, analysis}, acc);
    auto summary = std::make_shared<const tarvelin::BatchSummary>(acc.summary());

    tarvelin::WorldMapView view;
    view.resize(900, 500);
    view.show();
    QApplication::processEvents();

    struct Row {
        const char* step;
        double ms;
    };
    std::vector<Row> rows;
    // Every event the UI thread handles until the worker's picture is on screen, the longest
    // of them; and the wall time from asking to seeing, which the worker spends.
    auto until_drawn = [&](const char* step, const char* wait) {
        QElapsedTimer wall;
        wall.start();
        double longest = 0;
        do {
            longest = std::max(longest, longest_ms(1, [&](int) {
                                   QApplication::processEvents(QEventLoop::AllEvents, 5);
                               }));
        } while (view.drawing());
        longest = std::max(longest, longest_ms(1, [&](int) { view.repaint(); }));
        rows.push_back({step, longest});
        rows.push_back({wait, static_cast<double>(wall.nsecsElapsed()) / 1e6});
    };
    rows.push_back({"show_summary (hand-over to the view)",
                    longest_ms(1, [&](int) { view.show_summary(summary); })});
    until_drawn("events until drawn at 900 x 500", "  (picture on screen after, wall)");
    rows.push_back(
        {"paint at 900 x 500, picture ready", longest_ms(5, [&](int) { view.repaint(); })});
    view.resize(2400, 1300);
    rows.push_back(
        {"first paint at 2400 x 1300 (last picture)", longest_ms(1, [&](int) { view.repaint(); })});
    until_drawn("events until drawn at 2400 x 1300", "  (picture on screen after, wall)");
    rows.push_back(
        {"paint at 2400 x 1300, picture ready", longest_ms(5, [&](int) { view.repaint(); })});
    const QRectF map = view.map_rect();
    rows.push_back({"tooltip of a point (each of 50)", longest_ms(50, [&](int i) {
                        const QPointF at(map.left() + map.width() * ((i * 37) % 50) / 50.0,
                                         map.top() + map.height() * ((i * 17) % 50) / 50.0);
                        (void)view.tooltip_at(at);
                    })});
    view.resize(900, 500);
    until_drawn("events until drawn at 900 x 500 again", "  (picture on screen after, wall)");
    // Save Map: the UI thread copies what the map shows; a worker draws, encodes and writes.
    const std::string saved =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/map_view_bench.png";
    tarvelin::WorldMapView::Saver save;
    rows.push_back(
        {"Save Map, on the UI thread", longest_ms(3, [&](int) { save = view.saver(); })});
    rows.push_back({"  (on the worker: PNG at 900 x 500)",
                    longest_ms(1, [&](int) { (void)save(QString::fromStdString(saved)); })});
    std::remove(saved.c_str());

    std::printf("%zu addresses, %zu located, %zu distinct places, %zu countries\n", ips.size(),
                summary->located, summary->dots.size(), summary->countries.size());
    double worst = 0;
    for (const Row& r : rows) {
        std::printf("%-44s %8.1f ms\n", r.step, r.ms);
        if (r.step[0] != ' ') worst = std::max(worst, r.ms);
    }
    std::printf("longest UI-thread step: %.1f ms (goal <= 50 ms: %s)\n", worst,
                worst <= 50 ? "met" : "MISSED");
    return 0;
}
