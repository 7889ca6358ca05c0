// ViewReadAhead: the addresses of a batch list read ahead of their lookups through the decoded
// view. The view's tables are far larger than the processor's caches, so the find of a random
// address waits on memory up to three times: for its index entry, for its ranges (most index
// buckets hold several), then for its record. The list is known ahead, so while one address is
// analysed and written, the index entries of the address FAR places on, the ranges or records
// of the one NEAR places on and the records found in ranges of the one NEXT places on are
// already asked of memory (GeoDecodedView::prefetch_index, prefetch_entries, prefetch_records).
// Only hints to the processor: no answer and no byte of a row depends on them, and a text that
// is no address is passed over.
// One per loop over a part of the list, on that loop's thread; it keeps the parsed addresses
// between its steps, and until the address's own turn, so that the lookup takes it from here
// (address), and allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/address.h"
#include "geo/decoded_view.h"

namespace tarvelin {

class ViewReadAhead {
  public:
    // Reads ahead over ips[from, to) through `view`; does nothing when `view` is null.
    ViewReadAhead(const GeoDecodedView* view, const std::vector<std::string>& ips, std::size_t from,
                  std::size_t to)
        : _view(view), _ips(ips), _to(to) {
        if (_view == nullptr) return;
        for (std::size_t i = from; i < to && i < from + FAR; ++i) fetch_index(i);
        for (std::size_t i = from; i < to && i < from + NEAR; ++i) fetch_entries(i);
        for (std::size_t i = from; i < to && i < from + NEXT; ++i) fetch_records(i);
    }

    // Called before ips[i] is looked up, for every i of the part in rising order.
    void before(std::size_t i) {
        if (_view == nullptr) return;
        if (i + FAR < _to) fetch_index(i + FAR);
        if (i + NEAR < _to) fetch_entries(i + NEAR);
        if (i + NEXT < _to) fetch_records(i + NEXT);
    }

    // parse_ip_address(ips[i]) once before(i) was called; nullopt when there is no view.
    const std::optional<IpAddress>& address(std::size_t i) const { return _ring[i % RING]; }

  private:
    // Far enough ahead for memory to answer while the rows between are made; RING holds the
    // addresses parsed from FAR places ahead until their second step, NEAR places ahead.
    static constexpr std::size_t FAR = 16;
    static constexpr std::size_t NEAR = 6;
    static constexpr std::size_t NEXT = 3;  // the records found in ranges
    static constexpr std::size_t RING = 32;
    static_assert(FAR < RING && NEAR < FAR && NEXT < NEAR);

    void fetch_index(std::size_t i) {
        std::optional<IpAddress>& address = _ring[i % RING];
        address = parse_ip_address(_ips[i]);
        if (address) _view->prefetch_index(*address);
    }
    void fetch_entries(std::size_t i) {
        const std::optional<IpAddress>& address = _ring[i % RING];
        if (address) _view->prefetch_entries(*address);
    }
    void fetch_records(std::size_t i) {
        const std::optional<IpAddress>& address = _ring[i % RING];
        if (address) _view->prefetch_records(*address);
    }

    const GeoDecodedView* _view;
    const std::vector<std::string>& _ips;
    std::size_t _to;
    std::array<std::optional<IpAddress>, RING> _ring{};
};

}  // namespace tarvelin
