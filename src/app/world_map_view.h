// WorldMapView: the world map of the window, drawn from the country outlines of the map
// resource with the projection and palette that the SVG file uses. Two uses:
//   - a batch's map: countries shaded by address count (log scale, with a legend), one dot
//     per located place sized by its count and coloured by the worst rating there; places
//     closer than a few pixels are drawn as one dot; a tooltip names the country or place, its
//     count and its top AS. A map of many places is drawn on a worker thread into a picture
//     that the widget then shows, so that the UI thread never waits for it (until the picture
//     for a new size or summary is ready, the previous one is shown as it was);
//   - one address's map: the region around its location, a pin and a circle of its accuracy
//     radius.
// With nothing to show it draws the empty map and a short text. save() writes the picture as
// PNG or SVG. UI thread only (the worker draws from a copy of what is shown).
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "export/batch_summary.h"
#include "export/world_map.h"

class QMouseEvent;
class QPainter;

namespace tarvelin {

class WorldMapView final : public QWidget {
  public:
    explicit WorldMapView(QWidget* parent = nullptr);
    ~WorldMapView() override;

    // A batch's map; null shows the empty map with `empty_text`.
    void show_summary(std::shared_ptr<const BatchSummary> summary);
    // One address's map: a pin at `where` and a circle of `accuracy_km` (none when null);
    // `country_only` (the place is only its country's stand-in point) draws the pin hollow
    // and says so in the map's corner.
    void show_pin(GeoPoint where, std::optional<double> accuracy_km, bool country_only = false);
    // The empty map with a short text.
    void show_text(const QString& text);

    // The text drawn over the map when there is nothing to place on it ("" when something is).
    QString overlay_text() const { return _scene.text; }
    // Where the map sits inside the widget now (it keeps its proportions), and its frame.
    QRectF map_rect() const;
    MapFrame map_frame() const;

    // The picture at `size` (the widget's own size when empty).
    QImage render_image(QSize size = {}) const;
    // Writes the picture to `path`: SVG when the name ends in .svg, else PNG. nullopt on
    // success, else the reason.
    std::optional<QString> save(const QString& path) const;
    // The same, for a worker thread: what is shown now is copied in, drawn at the widget's size
    // or `at_least`, whichever is larger in each direction, under a `title` line when given.
    using Saver = std::function<std::optional<QString>(const QString& path)>;
    Saver saver(const QString& title = {}, QSize at_least = {}) const;

    // True while the worker draws the picture for what is shown.
    bool drawing() const { return _drawing; }

    // The tooltip text at a point of the widget ("" where there is nothing).
    QString tooltip_at(QPointF point) const;

    // What a click on a batch's map hits: a dot (its place and how far, in degrees, the drawn
    // dot reaches around it, which takes in places merged into it) or a country (its code);
    // `text` names it as its tooltip does. nullopt on sea, on an unknown land or on one
    // address's map.
    struct MapClick {
        std::optional<GeoPoint> where;
        double within_degrees = 0;
        QString country;
        QString text;
    };
    std::optional<MapClick> click_at(QPointF point) const;
    // Called with what a click hits (the Batch tab filters its table with it).
    void set_click_handler(std::function<void(const MapClick&)> handler) {
        _click_handler = std::move(handler);
    }

    QSize sizeHint() const override { return {720, 400}; }
    QSize minimumSizeHint() const override { return {240, 140}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    struct DrawnDot {
        QPointF centre;
        double radius;
        const MapDot* top;  // the place with the most addresses among those merged
        std::size_t count;
    };
    // What the map shows; a worker draws from a copy (the summary is shared and never changed).
    struct Scene {
        std::shared_ptr<const BatchSummary> summary;
        std::optional<GeoPoint> pin;
        std::optional<double> accuracy_km;
        bool country_only = false;
        QString text;
        QString title;  // a saved map's title line; empty on screen
    };
    // A picture drawn on the worker, for one size and one content.
    struct Picture {
        QImage image;
        std::vector<DrawnDot> drawn;
        QSize size;
        std::uint64_t generation = 0;
    };

    static void paint(const Scene& scene, QPainter& painter, QSizeF size,
                      std::vector<DrawnDot>* drawn);
    static QRectF map_rect_in(const Scene& scene, QSizeF size);
    static MapFrame frame_in(const Scene& scene, QSizeF size);
    // Whether the scene is drawn on the worker rather than in the paint event.
    static bool drawn_on_worker(const Scene& scene);

    void show_scene(Scene scene);
    void draw_on_worker(QSize size);
    void take_picture(Picture picture);

    Scene _scene;
    std::uint64_t _generation = 0;  // counts the contents shown
    Picture _picture;               // the worker's last picture
    bool _drawing = false;          // the worker is drawing
    std::optional<QSize> _wanted;   // a size asked for while the worker was busy
    std::thread _worker;
    std::vector<DrawnDot> _drawn;  // the dots of what is on screen, for tooltips
    std::function<void(const MapClick&)> _click_handler;
};

}  // namespace tarvelin
