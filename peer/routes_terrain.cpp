// Elevation rasters of the data server: files under <data_dir>/dem/, served with
// HEAD and single byte ranges. Other path prefixes answer the ways a server or
// the network can go wrong, for the client's tests:
//
//   /dem/<name>          HEAD with Content-Length; GET with Range -> 206 and the range
//   /dem-kisa/<name>     ranges answered 206 one byte short
//   /dem-tam/<name>      ranges ignored: 200 with the whole file (no Content-Length)
//   /dem-kopuk/<name>    ranges: the connection drops before the body
//   /dem-arada/<name>    every other range request drops (a kept-alive connection lost)
//   /dem-boysuz/<name>   HEAD without Content-Length
// The fault answers are served only when the peer runs with its test routes.

#include "peer/peer_server.h"
#include "peer/routes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

std::atomic<long long> g_arada{0};

// Bytes [off, off + len) of the file, or fewer at its end.
std::string file_bytes(const std::string& path, std::size_t off, std::size_t len) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(off));
    std::string out(len, '\0');
    f.read(out.data(), static_cast<std::streamsize>(len));
    out.resize(static_cast<std::size_t>(f.gcount()));
    return out;
}

// The file's bytes as a chunked body of `len` bytes from `off`: no Content-Length,
// so the library frames nothing for us.
void chunked(httplib::Response& res, const std::string& path, std::size_t off, std::size_t len) {
    res.set_chunked_content_provider("image/tiff", [path, off, len](size_t sent, httplib::DataSink& sink) {
        if (sent >= len) {
            sink.done();
            return true;
        }
        const std::string part = file_bytes(path, off + sent, std::min<std::size_t>(len - sent, 65536));
        if (part.empty()) {
            sink.done();
            return true;
        }
        return sink.write(part.data(), part.size());
    });
}

// At most this many ranges in one request are answered as ranges.
constexpr std::size_t kMaxRanges = 4;

// Clamps each range's end to the file; false when the ranges cannot be served
// as asked (one that holds no byte of the file, more than kMaxRanges, overlaps).
bool sound_ranges(httplib::Ranges& ranges, std::uintmax_t size) {
    if (ranges.empty() || ranges.size() > kMaxRanges || size == 0) return false;
    std::vector<std::pair<std::uintmax_t, std::uintmax_t>> spans;
    for (auto& [a, b] : ranges) {
        std::uintmax_t from = 0, to = 0;
        if (a < 0) {  // a suffix: the last b bytes
            if (b <= 0) return false;
            from = size - std::min<std::uintmax_t>(static_cast<std::uintmax_t>(b), size);
            to = size - 1;
        } else {
            if (static_cast<std::uintmax_t>(a) >= size || (b >= 0 && b < a)) return false;
            from = static_cast<std::uintmax_t>(a);
            to = b < 0 ? size - 1 : std::min<std::uintmax_t>(static_cast<std::uintmax_t>(b), size - 1);
            b = static_cast<ssize_t>(to);
        }
        spans.emplace_back(from, to);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first <= spans[i - 1].second) return false;
    return true;
}

}  // namespace

void peer::install_terrain_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    const std::string root = ctx.data_dir + "/dem/";
    const std::string modes = ctx.server.options().test_routes ? "dem|dem-kisa|dem-tam|dem-kopuk|dem-arada|dem-boysuz"
                                                               : "dem";
    srv.Get("/(" + modes + R"()/([A-Za-z0-9_][A-Za-z0-9_.\-]*))",
            [root](const httplib::Request& req, httplib::Response& res) {
                const std::string mode = req.matches[1];
                const std::string path = root + std::string(req.matches[2]);
                std::error_code ec;
                const auto size = std::filesystem::file_size(path, ec);
                if (ec || !std::filesystem::is_regular_file(path, ec)) {
                    peer::send_error(res, 404, "DEM dosyası yok");
                    return;
                }
                const bool head = req.method == "HEAD";
                if (head && mode == "dem-boysuz") {
                    res.status = 200;
                    chunked(res, path, 0, 0);
                    return;
                }
                const bool ranged = !req.ranges.empty() && !head;
                if (ranged && req.ranges.size() == 1) {
                    const auto [a0, b0] = req.ranges.front();
                    // Nothing of the file in the range (an empty file, a start past its end,
                    // an empty suffix): 416 with the size, as HTTP asks.
                    const bool unsatisfiable = size == 0 || (a0 >= 0 && static_cast<std::uintmax_t>(a0) >= size) ||
                                               (a0 < 0 && b0 <= 0);
                    if (unsatisfiable) {
                        res.status = 416;
                        res.set_header("Content-Range", "bytes */" + std::to_string(size));
                        return;
                    }
                    // A suffix longer than the file is the whole file.
                    const std::size_t a = a0 < 0 ? size - std::min<std::size_t>(static_cast<std::size_t>(b0), size)
                                                 : static_cast<std::size_t>(a0);
                    const std::size_t b = (a0 >= 0 && b0 >= 0) ? std::min<std::size_t>(b0, size - 1) : size - 1;
                    const bool drop = mode == "dem-kopuk" || (mode == "dem-arada" && (g_arada++ % 2) == 0);
                    if (drop) {
                        res.set_content_provider(size, "image/tiff",
                                                 [](size_t, size_t, httplib::DataSink&) { return false; });
                        return;
                    }
                    if (mode == "dem-kisa") {
                        res.status = 206;
                        res.set_header("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) +
                                                            "/" + std::to_string(size));
                        chunked(res, path, a, b - a);  // one byte short
                        return;
                    }
                    if (mode == "dem-tam") {
                        res.status = 200;
                        chunked(res, path, 0, size);
                        return;
                    }
                }
                // The library cuts the range and answers 206 with Content-Range, but takes
                // an end past the file as given (announcing more than it sends) and
                // answers any number of ranges: ends are clamped here, and more than a
                // few ranges, or overlapping ones, get the whole file.
                if (ranged) {
                    auto& ranges = const_cast<httplib::Request&>(req).ranges;
                    if (!sound_ranges(ranges, size)) {
                        if (ranges.size() == 1) {
                            res.status = 416;
                            res.set_header("Content-Range", "bytes */" + std::to_string(size));
                            return;
                        }
                        ranges.clear();
                    }
                }
                res.set_header("Accept-Ranges", "bytes");
                if (size == 0) {
                    res.set_content("", "image/tiff");
                    return;
                }
                res.set_content_provider(size, "image/tiff",
                                         [path](size_t off, size_t len, httplib::DataSink& sink) {
                                             const std::string part = file_bytes(path, off, len);
                                             return !part.empty() && sink.write(part.data(), part.size());
                                         });
            });
}
