// WorldMapView: the world map of the window, drawn from the country outlines of the map
// resource with the projection and palette that the SVG file uses. Two uses:
//   - a batch's map: countries shaded by address count (log scale, with a legend), one dot
//     per located place sized by its count and coloured by the worst rating there; places
//     closer than a few pixels are drawn as one dot, so a batch of a million addresses paints
//     in a few milliseconds; a tooltip names the country or place, its count and its top AS;
//   - one address's map: the region around its location, a pin and a circle of its accuracy
//     radius.
// With nothing to show it draws the empty map and a short text. save() writes the picture as
// PNG or SVG. UI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "export/batch_summary.h"
#include "export/world_map.h"

class QPainter;

namespace tarvelin {

class WorldMapView final : public QWidget {
  public:
    explicit WorldMapView(QWidget* parent = nullptr);

    // A batch's map; null shows the empty map with `empty_text`.
    void show_summary(std::shared_ptr<const BatchSummary> summary);
    // One address's map: a pin at `where` and a circle of `accuracy_km` (none when null).
    void show_pin(GeoPoint where, std::optional<double> accuracy_km);
    // The empty map with a short text.
    void show_text(const QString& text);

    // The text drawn over the map when there is nothing to place on it ("" when something is).
    QString overlay_text() const { return _text; }
    // Where the map sits inside the widget now (it keeps its proportions), and its frame.
    QRectF map_rect() const;
    MapFrame map_frame() const;

    // The picture at `size` (the widget's own size when empty).
    QImage render_image(QSize size = {}) const;
    // Writes the picture to `path`: SVG when the name ends in .svg, else PNG. nullopt on
    // success, else the reason.
    std::optional<QString> save(const QString& path) const;

    // The tooltip text at a point of the widget ("" where there is nothing).
    QString tooltip_at(QPointF point) const;

    QSize sizeHint() const override { return {720, 400}; }
    QSize minimumSizeHint() const override { return {240, 140}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    struct DrawnDot {
        QPointF centre;
        double radius;
        const MapDot* top;  // the place with the most addresses among those merged
        std::size_t count;
    };
    void paint(QPainter& painter, QSizeF size, std::vector<DrawnDot>* drawn) const;
    QRectF map_rect_in(QSizeF size) const;
    MapFrame frame_in(QSizeF size) const;

    std::shared_ptr<const BatchSummary> _summary;
    std::optional<GeoPoint> _pin;
    std::optional<double> _accuracy_km;
    QString _text;
    mutable std::vector<DrawnDot> _drawn;  // the dots of the last paint, for tooltips
};

}  // namespace tarvelin
