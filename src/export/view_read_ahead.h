// ViewReadAhead: the addresses of a batch list read ahead of their lookups through the decoded
// view. The view's tables are far larger than the processor's caches, so the find of a random
// address and the row made of it wait on memory up to four times: for its index entry, for its
// ranges (most index buckets hold several), for its record, then for the texts the row reads
// of it. The list is known ahead, so while one address is analysed and written, the index
// entries of the address FAR places on, the ranges or records of the one NEAR places on, the
// records found in ranges of the one NEXT places on and the texts of the records of the one
// TEXTS places on are already asked of memory (GeoDecodedView::prefetch_index,
// prefetch_entries, prefetch_records, prefetch_texts).
// Only hints to the processor: no answer and no byte of a row depends on them, and a text that
// is no address is passed over.
// One per loop over a part of the list, on that loop's thread; it keeps the parsed addresses
// between its steps, and until the address's own turn, so that the lookup takes them from here
// (find), and allocates nothing for an IPv4 address. An address the list's reader read already
// (KnownIpv4) is not parsed again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/list_pieces.h"
#include "geo/decoded_view.h"

namespace tarvelin {

class ViewReadAhead {
  public:
    // Reads ahead over ips[from, to) through `view`; does nothing when `view` is null. `known`,
    // when given, holds one entry per text of `ips`.
    ViewReadAhead(const GeoDecodedView* view, const std::vector<std::string>& ips,
                  const std::vector<KnownIpv4>* known, std::size_t from, std::size_t to)
        : _view(view), _ips(ips), _known(known), _to(to) {
        if (_view == nullptr) return;
        for (std::size_t i = from; i < to && i < from + FAR; ++i) fetch_index(i);
        for (std::size_t i = from; i < to && i < from + NEAR; ++i) fetch_entries(i);
        for (std::size_t i = from; i < to && i < from + NEXT; ++i) fetch_records(i);
        for (std::size_t i = from; i < to && i < from + TEXTS; ++i) fetch_texts(i);
    }

    // Called before ips[i] is looked up, for every i of the part in rising order.
    void before(std::size_t i) {
        if (_view == nullptr) return;
        if (i + FAR < _to) fetch_index(i + FAR);
        if (i + NEAR < _to) fetch_entries(i + NEAR);
        if (i + NEXT < _to) fetch_records(i + NEXT);
        if (i + TEXTS < _to) fetch_texts(i + TEXTS);
    }

    // The view's answers for ips[i] once before(i) was called; nullopt when there is no view,
    // or when the text is no address or one with a zone (which goes the long way, that cleans
    // the zone up).
    std::optional<GeoViewHits> find(std::size_t i) const {
        if (_view == nullptr) return std::nullopt;
        const Ahead& ahead = _ring[i % RING];
        if (ahead.ipv4 != 0) return _view->find_ipv4(static_cast<std::uint32_t>(ahead.ipv4));
        if (ahead.other && ahead.other->zone.empty()) return _view->find(*ahead.other);
        return std::nullopt;
    }

  private:
    // Far enough ahead for memory to answer while the rows between are made; RING holds the
    // addresses parsed from FAR places ahead until their own turn.
    static constexpr std::size_t FAR = 16;
    static constexpr std::size_t NEAR = 6;
    static constexpr std::size_t NEXT = 3;   // the records found in ranges
    static constexpr std::size_t TEXTS = 2;  // the texts of the records
    static constexpr std::size_t RING = 32;
    static_assert(FAR < RING && NEAR < FAR && NEXT < NEAR && TEXTS < NEXT);

    // One address ahead: KNOWN_IPV4 | the IPv4 address it is answered as (its own, or an
    // IPv4-mapped address's), else 0 with the parsed address, if it is one.
    // The records its City and ASN finds gave, once fetch_records has run.
    struct Ahead {
        KnownIpv4 ipv4 = 0;
        std::optional<IpAddress> other;
        GeoDecodedView::FoundAhead found;
    };

    void fetch_index(std::size_t i) {
        Ahead& ahead = _ring[i % RING];
        ahead.ipv4 = _known != nullptr ? (*_known)[i] : 0;
        if (ahead.ipv4 == 0) {
            ahead.other = parse_ip_address(_ips[i]);
            if (ahead.other && ahead.other->zone.empty()) {
                if (const auto v4 = GeoDecodedView::answered_as_ipv4(*ahead.other)) {
                    ahead.ipv4 = KNOWN_IPV4 | *v4;
                }
            }
        } else if (ahead.other) {
            ahead.other.reset();
        }
        if (ahead.ipv4 != 0) _view->prefetch_index(static_cast<std::uint32_t>(ahead.ipv4));
    }
    void fetch_entries(std::size_t i) {
        const Ahead& ahead = _ring[i % RING];
        if (ahead.ipv4 != 0) _view->prefetch_entries(static_cast<std::uint32_t>(ahead.ipv4));
    }
    void fetch_records(std::size_t i) {
        Ahead& ahead = _ring[i % RING];
        if (ahead.ipv4 != 0) {
            ahead.found = _view->prefetch_records(static_cast<std::uint32_t>(ahead.ipv4));
        }
    }
    void fetch_texts(std::size_t i) {
        const Ahead& ahead = _ring[i % RING];
        if (ahead.ipv4 != 0) _view->prefetch_texts(ahead.found);
    }

    const GeoDecodedView* _view;
    const std::vector<std::string>& _ips;
    const std::vector<KnownIpv4>* _known;
    std::size_t _to;
    std::array<Ahead, RING> _ring{};
};

}  // namespace tarvelin
