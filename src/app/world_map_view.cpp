/*
 * Turns a scene (batch summary, single pin or plain text) into a world map on screen or in an SVG
 * or PNG file, and finds the dot or country under the mouse. Each show call replaces the whole
 * scene; paint then draws it from its arguments alone, so the UI thread, the worker and a saved
 * file share one drawing routine. Large scenes go from paintEvent to one worker thread and come
 * back through take_picture, with a generation number telling whether the picture still fits. The
 * drawn dots point into the scene's summary, so they are valid only while that summary is shown.
 */
#include "app/world_map_view.h"

#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "common/text_file.h"
#include "export/map_svg.h"

namespace tarvelin {
namespace {

// Space kept below the map when the scene has a summary. The legend's lowest marks end about 37
// pixels under the map, so a taller legend needs a larger value here.
constexpr double LEGEND_HEIGHT = 40.0;
constexpr double TITLE_HEIGHT = 26.0;  // the title line of a saved map
constexpr double DOT_CELL_PX = 3.0;    // places closer than this are drawn as one dot
// Kilometres in one degree of latitude. A degree of longitude shrinks towards the poles, which
// paint corrects with the cosine of the latitude.
constexpr double KM_PER_DEGREE = 111.32;
constexpr double PIN_SPAN_LON = 40.0;  // degrees of longitude a one-address map shows at least
// A batch map of more places than this is drawn on the worker: drawing tens of thousands of
// dots over the outlines takes longer than an event of the UI thread may.
constexpr std::size_t PLACES_DRAWN_AT_ONCE = 2000;

QColor colour(const MapColour& c, int alpha = 255) {
    return QColor(c.r, c.g, c.b, alpha);
}

// Each country's outline in (longitude, -latitude), built once.
struct CountryPath {
    // Points at the entry world_countries() handed out, which has to last as long as the static
    // list below.
    const OutlineCountry* country;
    QPainterPath path;
};

// The first call builds the list, and it may come from the UI thread or the worker: C++ makes the
// other thread wait until a local static is complete. Afterwards the list is only read, so no lock
// is needed.
const std::vector<CountryPath>& country_paths() {
    static const std::vector<CountryPath> paths = [] {
        std::vector<CountryPath> out;
        for (const OutlineCountry& country : world_countries()) {
            QPainterPath path;
            for (std::uint32_t r = 0; r < country.ring_count; ++r) {
                bool first = true;
                for (const OutlinePoint& p : outline_ring(country, r)) {
                    // Outline points are in hundredths of a degree, and latitude is negated
                    // because widget y grows downwards: lon 1050, lat 4800 becomes (10.5, -48).
                    const QPointF point(p.lon / 100.0, -p.lat / 100.0);
                    if (first) {
                        path.moveTo(point);
                        first = false;
                    } else {
                        path.lineTo(point);
                    }
                }
                // A country's rings share one path, whose default odd-even fill leaves a ring
                // inside another as a hole, for drawing and for contains() alike.
                path.closeSubpath();
            }
            out.push_back({&country, path});
        }
        return out;
    }();
    return paths;
}

// Maps the (longitude, -latitude) of the country paths to pixels, so that west falls on the left
// edge of `rect` and north on its top. With a 360 x 180 rect at the origin and a frame of the
// whole world, both scales are 1 and longitude 10, latitude 50 lands at x = 10 + 180 = 190, y =
// -50 + 90 = 40.
QTransform frame_transform(const MapFrame& frame, const QRectF& rect) {
    const double sx = rect.width() / (frame.east - frame.west);
    const double sy = rect.height() / (frame.north - frame.south);
    return QTransform(sx, 0, 0, sy, rect.x() - frame.west * sx, rect.y() + frame.north * sy);
}

}  // namespace

WorldMapView::WorldMapView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _scene.text = QStringLiteral("No map yet.");
}

// A running drawing is waited for, because its thread still posts through this object and
// destroying a joinable std::thread ends the program.
WorldMapView::~WorldMapView() {
    // The worker's picture, if it is still being posted, is dropped with this object.
    if (_worker.joinable()) _worker.join();
}

void WorldMapView::show_summary(std::shared_ptr<const BatchSummary> summary) {
    Scene scene;
    // Read before `summary` is moved into the scene, which leaves the pointer null. A summary
    // without located places is still kept, so its map and legend appear under the text.
    const bool located = summary != nullptr && summary->located > 0;
    scene.summary = std::move(summary);
    if (!located) {
        scene.text =
            QString::fromUtf8(NO_LOCATED_TEXT.data(), static_cast<int>(NO_LOCATED_TEXT.size()));
    }
    show_scene(std::move(scene));
}

void WorldMapView::show_pin(GeoPoint where, std::optional<double> accuracy_km, bool country_only) {
    Scene scene;
    scene.pin = where;
    scene.accuracy_km = accuracy_km;
    scene.country_only = country_only;
    show_scene(std::move(scene));
}

void WorldMapView::show_text(const QString& text) {
    Scene scene;
    scene.text = text;
    show_scene(std::move(scene));
}

// The one way a scene is replaced. The new generation makes any finished or running worker picture
// out of date, and _drawn is emptied at once because its entries point into the old summary, which
// may have just been freed.
void WorldMapView::show_scene(Scene scene) {
    _scene = std::move(scene);
    ++_generation;
    _drawn.clear();
    update();
}

bool WorldMapView::drawn_on_worker(const Scene& scene) {
    return scene.summary != nullptr && scene.summary->dots.size() > PLACES_DRAWN_AT_ONCE;
}

// Fits the frame into the room left by legend and title, keeping its proportions and centring it.
// For a frame twice as wide as high in 800 x 600 with a legend and no title, the room is 560 high,
// the map 800 x 400 and its top at 80. The lower limit of 1 keeps the room positive in a very low
// widget.
QRectF WorldMapView::map_rect_in(const Scene& scene, QSizeF size) {
    const MapFrame frame = frame_in(scene, size);
    const double legend = scene.summary ? LEGEND_HEIGHT : 0.0;
    const double title = scene.title.isEmpty() ? 0.0 : TITLE_HEIGHT;
    const double room_w = size.width();
    const double room_h = std::max(1.0, size.height() - legend - title);
    const double aspect = (frame.east - frame.west) / (frame.north - frame.south);
    double w = room_w;
    double h = w / aspect;
    if (h > room_h) {
        h = room_h;
        w = h * aspect;
    }
    return QRectF((room_w - w) / 2.0, title + (room_h - h) / 2.0, w, h);
}

// The part of the world to show, in degrees, with the full size as its pixel size; callers that
// place points put the map rectangle's width and height in instead.
MapFrame WorldMapView::frame_in(const Scene& scene, QSizeF size) {
    if (!scene.pin) return MapFrame{size.width(), size.height()};
    // One address's map fills the widget: its frame takes the widget's proportions, and in
    // longitude it runs past the date line (the land repeats) instead of stopping at an edge.
    const double aspect = std::max(0.2, size.width() / std::max(1.0, size.height()));
    // The latitude span is chosen first and longitude follows the shape of the widget: 20 degrees
    // high gives 40 degrees wide at 2:1.
    double span_lat = PIN_SPAN_LON / 2.0;
    if (scene.accuracy_km) {
        // The whole circle fits with room around it.
        span_lat = std::max(span_lat, *scene.accuracy_km / KM_PER_DEGREE * 3.0);
    }
    // At most pole to pole, which the shift below relies on: a frame this high can stick out past
    // one pole only, and moving it back never pushes it past the other.
    span_lat = std::min(span_lat, 180.0);
    const double span_lon = std::min(span_lat * aspect, 3.0 * 360.0);
    MapFrame frame{size.width(),
                   size.height(),
                   scene.pin->lon - span_lon / 2.0,
                   scene.pin->lon + span_lon / 2.0,
                   scene.pin->lat + span_lat / 2.0,
                   scene.pin->lat - span_lat / 2.0};
    // The frame is moved, not cut, so the scale stays and the pin leaves the middle. A pin at
    // latitude 85 with a span of 20 gives 95 to 75, which becomes 90 to 70.
    if (frame.north > 90.0) {
        frame.south -= frame.north - 90.0;
        frame.north = 90.0;
    } else if (frame.south < -90.0) {
        frame.north += -90.0 - frame.south;
        frame.south = -90.0;
    }
    return frame;
}

QRectF WorldMapView::map_rect() const {
    return map_rect_in(_scene, size());
}

// The shown frame with the map rectangle's pixel size, so its x and y count from the corner of
// map_rect(), not of the widget.
MapFrame WorldMapView::map_frame() const {
    const QRectF rect = map_rect();
    MapFrame frame = frame_in(_scene, size());
    frame.width = rect.width();
    frame.height = rect.height();
    return frame;
}

// Draws in layers: sea, land, dots or pin, then legend, title and text. It runs on the worker too,
// so it must use nothing but its arguments and constant data. `drawn` is appended to, not cleared,
// and may be null when nobody needs to find the dots again.
void WorldMapView::paint(const Scene& scene, QPainter& painter, QSizeF size,
                         std::vector<DrawnDot>* drawn) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(QPointF(0, 0), size), colour(MAP_SEA));
    const QRectF rect = map_rect_in(scene, size);
    const MapFrame world = frame_in(scene, size);
    MapFrame frame = world;
    frame.width = rect.width();
    frame.height = rect.height();
    const QTransform to_widget = frame_transform(world, rect);

    // The keys are views of the codes inside the summary, so this map must not outlive the scene.
    std::unordered_map<std::string_view, const MapCountry*> counted;
    std::size_t max_country = 0;
    if (scene.summary) {
        for (const MapCountry& c : scene.summary->countries) {
            counted.emplace(c.code, &c);
            max_country = std::max(max_country, c.count);
        }
    }

    painter.save();
    // Circles, dots and repeated land may reach past the map; the clip keeps them off the legend
    // and the title until restore() lifts it.
    painter.setClipRect(rect);
    QPen border(colour(MAP_BORDER));
    border.setWidthF(0.6);
    border.setCosmetic(true);
    painter.setPen(border);
    // The world once, or again on either side where the frame runs past the date line.
    std::vector<double> shifts{0.0};
    // Another copy is added for each further 360 degrees the frame reaches. A pin at longitude 170
    // with 40 degrees shown runs from 150 to 190, so a copy shifted by 360 draws the land of -180
    // to -170 at 180 to 190. A frame inside -180 to 180 gets one copy.
    for (double shift = 360.0; world.west < -180.0 - shift + 360.0; shift += 360.0)
        shifts.push_back(-shift);
    for (double shift = 360.0; world.east > 180.0 + shift - 360.0; shift += 360.0)
        shifts.push_back(shift);
    for (const double shift : shifts) {
        // Qt applies the left transform first, so the shift is in degrees and is then scaled to
        // pixels with the rest.
        const QTransform placed = QTransform::fromTranslate(shift, 0) * to_widget;
        for (const CountryPath& cp : country_paths()) {
            const auto it = counted.find(cp.country->code);
            const std::size_t count = it == counted.end() ? 0 : it->second->count;
            painter.setBrush(colour(country_shade(count, max_country)));
            painter.drawPath(placed.map(cp.path));
        }
    }

    if (scene.summary) {
        // Places that fall into one cell of a few pixels are drawn as one dot: the count
        // summed, the worst rating and the biggest place's AS kept.
        struct Cell {
            QPointF centre;
            std::size_t count = 0;
            std::string_view worst;
            // The first place that falls into the cell and never replaced, so the order of the
            // summary's dots decides whose details the tooltip shows.
            const MapDot* top = nullptr;
            bool country_only = true;
        };
        std::vector<Cell> cells;
        std::unordered_map<std::uint64_t, std::size_t> index;
        // A lower rank is worse: LOW beats MEDIUM, MEDIUM beats HIGH, and a missing or other
        // rating gives way to all three. A cell with HIGH and LOW becomes LOW.
        auto rank = [](std::string_view rating) {
            return rating == "LOW" ? 0 : rating == "MEDIUM" ? 1 : rating == "HIGH" ? 2 : 3;
        };
        for (const MapDot& dot : scene.summary->dots) {
            const QPointF p(rect.x() + frame.x(dot.where.lon), rect.y() + frame.y(dot.where.lat));
            // The grid is fixed, so cells decide and not distances: x = 5 and x = 7 fall into
            // columns 1 and 2 and stay two dots. Negative positions are held at 0, since
            // converting a negative double to an unsigned type is undefined.
            const auto cx = static_cast<std::uint32_t>(std::max(0.0, p.x() / DOT_CELL_PX));
            const auto cy = static_cast<std::uint32_t>(std::max(0.0, p.y() / DOT_CELL_PX));
            const std::uint64_t key = (static_cast<std::uint64_t>(cx) << 32) | cy;
            // try_emplace stores the index the new cell is about to get, so the push_back has to
            // follow before the lookup in `cells`. The dot is centred on its first place, not on
            // an average.
            const auto [it, added] = index.try_emplace(key, cells.size());
            if (added) cells.push_back({p, 0, dot.worst_rating, &dot, true});
            Cell& cell = cells[it->second];
            cell.count += dot.count;
            // One place with a real position is enough to draw the whole cell as a filled dot.
            cell.country_only = cell.country_only && dot.country_only;
            if (rank(dot.worst_rating) < rank(cell.worst)) cell.worst = dot.worst_rating;
        }
        // The largest count is taken after merging, so radii compare the dots as drawn and not the
        // single places.
        std::size_t max_cell = 0;
        for (const Cell& c : cells) max_cell = std::max(max_cell, c.count);
        // Big dots are drawn first so that small ones stay visible on top. tooltip_at and click_at
        // walk the recorded list backwards to find the topmost dot, so they depend on this order.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Cell& a, const Cell& b) { return a.count > b.count; });
        QPen ring(colour(MAP_SEA));
        ring.setWidthF(0.8);
        painter.setPen(ring);
        for (const Cell& c : cells) {
            const double r = dot_radius(c.count, max_cell);
            if (c.country_only) {
                // Placed only by its country: a ring, not a point on the map.
                QPen hollow(colour(rating_colour(c.worst)));
                hollow.setWidthF(2.0);
                painter.setPen(hollow);
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(c.centre, std::max(r, 4.0), std::max(r, 4.0));
                painter.setPen(ring);
            } else {
                painter.setBrush(colour(rating_colour(c.worst)));
                painter.drawEllipse(c.centre, r, r);
            }
            if (drawn != nullptr) drawn->push_back({c.centre, r, c.top, c.count});
        }
    }

    if (scene.pin) {
        const QPointF p(rect.x() + frame.x(scene.pin->lon), rect.y() + frame.y(scene.pin->lat));
        if (scene.accuracy_km && *scene.accuracy_km > 0) {
            const double lat_deg = *scene.accuracy_km / KM_PER_DEGREE;
            // The circle is wider in degrees of longitude away from the equator: 111.32 km at
            // latitude 60 is 1 degree high and 2 degrees wide. The limit of 0.01 avoids a division
            // by almost zero near the poles.
            const double lon_deg =
                lat_deg / std::max(0.01, std::cos(scene.pin->lat * M_PI / 180.0));
            const double rx = lon_deg / (frame.east - frame.west) * frame.width;
            const double ry = lat_deg / (frame.north - frame.south) * frame.height;
            QPen pen(colour(MAP_PIN));
            pen.setWidthF(1.5);
            painter.setPen(pen);
            painter.setBrush(colour(MAP_PIN, 40));
            painter.drawEllipse(p, std::max(rx, 2.0), std::max(ry, 2.0));
        }
        if (scene.country_only) {
            // Only the country is known: a ring, not a point.
            painter.setPen(QPen(colour(MAP_PIN), 2.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(p, 5.0, 5.0);
        } else {
            QPen pen(colour(MAP_SEA));
            pen.setWidthF(1.5);
            painter.setPen(pen);
            painter.setBrush(colour(MAP_PIN));
            painter.drawEllipse(p, 5.0, 5.0);
        }
        // Four short strokes from 7 to 12 pixels leave a gap around the 5 pixel mark, so the pin
        // stands out even on a filled circle.
        painter.setPen(QPen(colour(MAP_PIN), 1.5));
        painter.drawLine(p + QPointF(-12, 0), p + QPointF(-7, 0));
        painter.drawLine(p + QPointF(7, 0), p + QPointF(12, 0));
        painter.drawLine(p + QPointF(0, -12), p + QPointF(0, -7));
        painter.drawLine(p + QPointF(0, 7), p + QPointF(0, 12));
    }
    painter.restore();

    if (scene.pin && scene.country_only) {
        painter.setPen(colour(MAP_TEXT));
        QFont font = painter.font();
        font.setPointSizeF(8.5);
        painter.setFont(font);
        painter.drawText(QRectF(rect.x() + 8, rect.bottom() - 22, rect.width() - 16, 18),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("country only: the database places this address by its "
                                        "country"));
    }

    if (scene.summary) {
        // The legend below the map: the shading's scale and the ratings' colours.
        const double top = rect.bottom() + 8.0;
        painter.setPen(colour(MAP_TEXT));
        QFont font = painter.font();
        font.setPointSizeF(8.5);
        painter.setFont(font);
        QLinearGradient gradient(rect.x() + 10, 0, rect.x() + 170, 0);
        // At least 1, so a summary without countries still gets a valid scale, with 1 at both
        // ends.
        const std::size_t max_count = std::max<std::size_t>(max_country, 1);
        // Five colour stops at equal steps of the logarithm: a maximum of 10000 puts the shades of
        // 1, 10, 100, 1000 and 10000 at even distances. They come from country_shade, as the
        // land's do, so legend and map agree.
        for (int i = 0; i <= 4; ++i) {
            const double t = i / 4.0;
            const auto n =
                static_cast<std::size_t>(std::lround(std::pow(static_cast<double>(max_count), t)));
            gradient.setColorAt(t, colour(country_shade(std::max<std::size_t>(n, 1), max_count)));
        }
        painter.fillRect(QRectF(rect.x() + 10, top + 4, 160, 9), gradient);
        painter.drawText(QPointF(rect.x() + 10, top + 26), QStringLiteral("1"));
        const QString max_text = QString::number(max_count);
        painter.drawText(QRectF(rect.x() + 10, top + 15, 160, 14), Qt::AlignRight, max_text);
        painter.drawText(QPointF(rect.x() + 180, top + 13),
                         QStringLiteral("addresses per country (log scale)"));
        // The entries advance by fixed pixel steps, whatever the map's width. The last one starts
        // 670 pixels right of the map's edge, so the picture must be wider than that to show it,
        // and a longer label needs a larger step.
        double x = rect.x() + 180;
        for (const char* rating : {"LOW", "MEDIUM", "HIGH"}) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour(rating_colour(rating)));
            painter.drawEllipse(QPointF(x + 5, top + 22), 4.5, 4.5);
            painter.setPen(colour(MAP_TEXT));
            painter.drawText(QPointF(x + 13, top + 26), QString::fromLatin1(rating));
            x += 70;
        }
        painter.drawText(QPointF(x + 4, top + 26), QStringLiteral("worst rating at a place"));
        x += 160;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour(rating_colour("")));
        painter.drawEllipse(QPointF(x + 5, top + 22), 4.5, 4.5);
        painter.setPen(colour(MAP_TEXT));
        painter.drawText(QPointF(x + 13, top + 26), QStringLiteral("no registry data"));
        x += 120;
        QPen hollow(colour(MAP_TEXT));
        hollow.setWidthF(1.5);
        painter.setPen(hollow);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(x + 5, top + 22), 4.0, 4.0);
        painter.setPen(colour(MAP_TEXT));
        painter.drawText(QPointF(x + 13, top + 26), QStringLiteral("country only"));
    }

    if (!scene.title.isEmpty()) {
        painter.setPen(colour(MAP_TEXT));
        QFont font = painter.font();
        font.setPointSizeF(10.5);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(10, 0, size.width() - 20, TITLE_HEIGHT),
                         Qt::AlignLeft | Qt::AlignVCenter, scene.title);
        // The text block below starts from the painter's current font and would otherwise be bold
        // too.
        font.setBold(false);
        painter.setFont(font);
    }

    if (!scene.text.isEmpty()) {
        painter.setPen(colour(MAP_TEXT));
        QFont font = painter.font();
        font.setPointSizeF(10.5);
        painter.setFont(font);
        const QRectF box = rect.adjusted(20, 20, -20, -20);
        // Measured with the same box and flags as the drawing below, so the half-transparent plate
        // fits the wrapped text.
        QRectF bounds = painter.boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, scene.text);
        bounds.adjust(-10, -6, 10, 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour(MAP_SEA, 215));
        painter.drawRoundedRect(bounds, 4, 4);
        painter.setPen(colour(MAP_TEXT));
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, scene.text);
    }
}

void WorldMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!drawn_on_worker(_scene)) {
        _drawn.clear();
        paint(_scene, painter, size(), &_drawn);
        return;
    }
    // An equal generation also means that the picture's dots point into the summary now shown,
    // which is what makes copying them to _drawn valid.
    if (_picture.generation == _generation && _picture.size == size()) {
        painter.drawImage(QPointF(0, 0), _picture.image);
        _drawn = _picture.drawn;
        return;
    }
    // Until the worker's picture for this size and content is ready: the sea, and the last
    // picture in the middle as it was (stretching it would cost as much as drawing the map).
    _drawn.clear();
    painter.fillRect(rect(), colour(MAP_SEA));
    if (!_picture.image.isNull()) {
        const QSizeF last = _picture.image.deviceIndependentSize();
        painter.drawImage(QPointF((width() - last.width()) / 2.0, (height() - last.height()) / 2.0),
                          _picture.image);
    }
    draw_on_worker(size());
}

// Starts a drawing, or notes the size if one is running. Only the latest size is kept: resizing
// from 800 to 900 to 1000 wide while 800 is being drawn leads to one more drawing, at 1000. UI
// thread only, so _drawing and _wanted need no lock.
void WorldMapView::draw_on_worker(QSize size) {
    if (_drawing) {
        _wanted = size;
        return;
    }
    _drawing = true;
    _wanted.reset();
    if (_worker.joinable()) _worker.join();  // the last one has posted its picture already
    const qreal ratio = devicePixelRatioF();
    // The scene is copied, which keeps its summary alive while the thread reads it even if another
    // scene is shown. The pixel ratio is read beforehand because a widget may be asked only on the
    // UI thread.
    _worker = std::thread([this, scene = _scene, generation = _generation, size, ratio] {
        Picture picture;
        picture.image = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.image.setDevicePixelRatio(ratio);
        picture.size = size;
        picture.generation = generation;
        {
            QPainter painter(&picture.image);
            paint(scene, painter, size, &picture.drawn);
        }
        // Handed over on the UI thread; the destructor waits for this thread, and an event
        // posted to an object that is then destroyed is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, p = std::move(picture)]() mutable { take_picture(std::move(p)); },
            Qt::QueuedConnection);
    });
}

// Runs on the UI thread. A picture that is already out of date is kept as well, as the backdrop
// for the next wait; the repaint at the end then notices the mismatch and asks again.
void WorldMapView::take_picture(Picture picture) {
    _drawing = false;
    _picture = std::move(picture);
    if (_wanted) {
        const QSize wanted = *_wanted;
        if (wanted != _picture.size || _picture.generation != _generation) draw_on_worker(wanted);
        _wanted.reset();
    }
    update();
}

// Draws on the calling thread at one image pixel per unit, however many places the scene has. An
// empty size stands for the widget's own.
QImage WorldMapView::render_image(QSize size) const {
    if (size.isEmpty()) size = this->size();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(_scene, painter, size, nullptr);
    return image;
}

// Writes without a title at the shown size. Returns nothing on success, otherwise the reason for
// the failure.
std::optional<QString> WorldMapView::save(const QString& path) const {
    return saver()(path);
}

// Returns a function holding its own copy of the scene and no pointer to the widget, so it can run
// after the widget has changed or gone. The size grows per side: 500 x 700 shown with at least
// 1200 x 600 gives 1200 x 700, and the map is laid out anew for it.
WorldMapView::Saver WorldMapView::saver(const QString& title, QSize at_least) const {
    const QSize shown = this->size().isEmpty() ? sizeHint() : this->size();
    const QSize size = shown.expandedTo(at_least);
    Scene with_title = _scene;
    with_title.title = title;
    return [scene = std::move(with_title), size](const QString& path) -> std::optional<QString> {
        // The picture is made in memory and written by the one helper that writes files, so
        // a failure leaves no half-written file and a link or device is treated as everywhere
        // else.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Only the suffix decides, in any case of letters; a name with another suffix or none gets
        // a PNG.
        if (QFileInfo(path).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
            QSvgGenerator generator;
            generator.setOutputDevice(&buffer);
            generator.setSize(size);
            generator.setViewBox(QRect(QPoint(0, 0), size));
            generator.setTitle(QStringLiteral("TARVELIN map"));
            QPainter painter;
            if (!painter.begin(&generator)) {
                return QStringLiteral("the SVG picture could not be made");
            }
            paint(scene, painter, size, nullptr);
            // The generator writes the document when painting ends, so the bytes are complete only
            // after this call.
            painter.end();
        } else {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                paint(scene, painter, size, nullptr);
            }
            if (!image.save(&buffer, "PNG")) {
                return QStringLiteral("the PNG picture could not be made");
            }
        }
        const QByteArray name = QFile::encodeName(path);
        if (const auto failure =
                write_file_atomic(std::string(name.constData(), name.size()),
                                  std::string_view(bytes.constData(), bytes.size()))) {
            return QString::fromStdString(*failure);
        }
        return std::nullopt;
    };
}

// Dots come before countries, the topmost first, with one pixel of tolerance around each. An empty
// result means there is nothing to tell at this point.
QString WorldMapView::tooltip_at(QPointF point) const {
    for (auto it = _drawn.rbegin(); it != _drawn.rend(); ++it) {
        const QPointF d = point - it->centre;
        if (std::hypot(d.x(), d.y()) <= it->radius + 1.0) {
            MapDot shown = *it->top;
            // The text describes the first place of the cell but gives the count of all places
            // merged into it.
            shown.count = it->count;
            return QString::fromStdString(dot_tooltip(shown));
        }
    }
    const QRectF rect = map_rect();
    if (!rect.contains(point)) return {};
    const QTransform to_widget = frame_transform(frame_in(_scene, size()), rect);
    for (const CountryPath& cp : country_paths()) {
        if (!to_widget.map(cp.path).contains(point)) continue;
        const MapCountry* counted = nullptr;
        if (_scene.summary) {
            for (const MapCountry& c : _scene.summary->countries) {
                if (c.code == cp.country->code) counted = &c;
            }
        }
        return QString::fromStdString(
            country_tooltip(cp.country->code, cp.country->name, counted ? counted->count : 0,
                            counted ? counted->top_asn : "", counted ? counted->top_asn_org : ""));
    }
    return {};
}

// Only a summary map answers clicks. A dot gives its position and a search radius, land gives a
// country code, and sea or legend gives nothing.
std::optional<WorldMapView::MapClick> WorldMapView::click_at(QPointF point) const {
    if (!_scene.summary) return std::nullopt;
    const MapFrame frame = frame_in(_scene, size());
    const double px_per_degree = map_rect().width() / (frame.east - frame.west);
    for (auto it = _drawn.rbegin(); it != _drawn.rend(); ++it) {
        const QPointF d = point - it->centre;
        if (std::hypot(d.x(), d.y()) <= it->radius + 1.0) {
            MapClick click;
            click.where = it->top->where;
            // The dot's radius in degrees, so a search around it covers the area it takes up: at 2
            // pixels per degree a radius of 5 gives (5 + 1) / 2 = 3 degrees. The lower limit keeps
            // the radius from vanishing at a large scale.
            click.within_degrees =
                px_per_degree > 0 ? std::max(0.01, (it->radius + 1.0) / px_per_degree) : 0.01;
            click.text = tooltip_at(point);
            return click;
        }
    }
    const QRectF rect = map_rect();
    if (!rect.contains(point)) return std::nullopt;
    const QTransform to_widget = frame_transform(frame, rect);
    for (const CountryPath& cp : country_paths()) {
        if (!to_widget.map(cp.path).contains(point)) continue;
        MapClick click;
        click.country = QString::fromStdString(cp.country->code);
        click.text = tooltip_at(point);
        return click;
    }
    return std::nullopt;
}

void WorldMapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _click_handler) {
        if (const std::optional<MapClick> click = click_at(event->position())) {
            // The click holds copies and nothing from _drawn, so the handler may show another
            // scene from here.
            _click_handler(*click);
            return;
        }
    }
    // Other buttons and clicks that hit nothing go on to QWidget, which leaves them to the parent.
    QWidget::mousePressEvent(event);
}

bool WorldMapView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = tooltip_at(help->pos());
        if (text.isEmpty()) {
            // Without this, the tip of the last dot or country would stay up while the mouse rests
            // on empty sea.
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace tarvelin
