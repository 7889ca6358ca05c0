#include "export/run_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "export/ordered_pool.h"

namespace tarvelin {
namespace {

// The bytes asked of the source at a time; a piece holds them up to the last LF.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

// Whole lines of the run and, once read, their rows.
struct Piece {
    std::string text;
    RunFormat format = RunFormat::Rows;
    std::string scratch;        // decoded texts the rows point into
    std::deque<RunRow> parsed;  // the rows the full parser read (a deque never moves them)
    std::vector<RunRowView> rows;
    std::size_t lines = 0;  // lines read (up to the bad one)
    bool bad = false;       // the line after `lines` is no row
    std::string error;
};

void read_piece(Piece& piece) {
    // Decoded texts are never longer than the lines they come from.
    piece.scratch.reserve(piece.text.size());
    std::string_view rest = piece.text;
    RunRowView row;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        switch (scan_run_line(line, piece.format, row, piece.scratch)) {
            case LineScan::Row:
                piece.rows.push_back(row);
                break;
            case LineScan::Blank:
                break;
            case LineScan::Full: {
                RunLine read = read_run_line(line, piece.format);
                if (!read.error.empty()) {
                    piece.bad = true;
                    piece.error = std::move(read.error);
                    return;
                }
                if (read.row) {
                    piece.rows.emplace_back(piece.parsed.emplace_back(std::move(*read.row)));
                }
                break;
            }
        }
        ++piece.lines;
    }
}

}  // namespace

RunReading read_run(const RunSource& source, unsigned jobs, const RunRowSink& add) {
    using PiecePtr = std::unique_ptr<Piece>;
    RunReading out;
    std::atomic<bool> stopped{false};
    std::size_t lines_before = 0;
    OrderedPool<PiecePtr, PiecePtr> pool(
        jobs,
        [](PiecePtr& piece) {
            read_piece(*piece);
            return std::move(piece);
        },
        [&](PiecePtr& piece) {
            if (stopped.load()) return;
            try {
                if (!piece->rows.empty()) add(piece->rows);
            } catch (...) {
                stopped.store(true);
                throw;
            }
            if (piece->bad) {
                out.bad_line = lines_before + piece->lines + 1;
                out.error = std::move(piece->error);
                stopped.store(true);
            }
            lines_before += piece->lines;
        });

    std::optional<RunFormat> format;
    std::string carry;  // the start of a line whose LF is still to come
    while (!stopped.load()) {
        std::string text = std::move(carry);
        carry = std::string();
        const std::size_t kept = text.size();
        text.resize(kept + PIECE_BYTES);
        const std::optional<std::size_t> got = source(text.data() + kept, PIECE_BYTES);
        if (!got) {
            out.unreadable = true;
            break;
        }
        text.resize(kept + *got);
        const bool at_end = *got == 0;
        if (!at_end) {
            // Only the new bytes can hold an LF: the kept ones are one unfinished line.
            const std::size_t last = std::string_view(text).substr(kept).rfind('\n');
            if (last == std::string_view::npos) {
                carry = std::move(text);
                continue;
            }
            carry = text.substr(kept + last + 1);
            text.resize(kept + last + 1);
        }
        if (!text.empty()) {
            if (!format) format = run_format_of(std::string_view(text).substr(0, text.find('\n')));
            auto piece = std::make_unique<Piece>();
            piece->text = std::move(text);
            piece->format = *format;
            pool.submit(std::move(piece));
        }
        if (at_end) break;
    }
    pool.finish();
    return out;
}

RunReading read_run_text(std::string_view text, unsigned jobs, const RunRowSink& add) {
    return read_run(
        [&text](char* into, std::size_t room) -> std::optional<std::size_t> {
            const std::size_t n = std::min(room, text.size());
            if (n != 0) std::memcpy(into, text.data(), n);
            text.remove_prefix(n);
            return n;
        },
        jobs, add);
}

}  // namespace tarvelin
