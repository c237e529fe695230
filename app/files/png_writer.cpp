/*
 * Builds a complete PNG file in memory from raw samples and a model PNG. EncodePng checks the
 * picture against the model's header, then worker threads take piece numbers from a shared
 * counter, each with its own PieceWriter that filters the rows a piece touches and deflates its
 * bytes. Each result goes into its own slot, so only the first failure needs a lock. Once the
 * threads are joined, the slots are walked in order, their checksums combined, and the pieces
 * written as IDAT chunks between the chunks kept from the model.
 */
#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "parallel_rows.h"

namespace quellix {

namespace {

constexpr size_t kWindow = 32768;  // deflate's window: what a piece may refer back into
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Widening comes before the shifts because a uint8_t is promoted to int, and 0x89 shifted left by
// 24 would reach the sign bit.
uint32_t Big32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
void PutBig32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}

// The model file cut into what is kept: its header's data, and the chunks before and after the
// image data as they stand (length, type, data, CRC).
struct ModelParts {
  // Bytes 0 to 7 are width and height, 8 the bit depth, 9 the colour type and 12 the interlace
  // method.
  uint8_t header[13] = {};
  std::vector<std::pair<size_t, size_t>> before, after;  // byte ranges in the model
};

// Walks the chunks up to IEND. The error text is set first, so every early return refuses with the
// same words, and it is cleared only on success.
bool CutModel(const std::vector<uint8_t>& m, ModelParts& parts, std::string& error) {
  error = "the PNG library's file is no PNG";
  if (m.size() < 8 + 25 || std::memcmp(m.data(), kSignature, 8) != 0) return false;
  size_t at = 8;
  bool header = false, data = false, end = false;
  while (!end) {
    // A chunk without data takes 12 bytes: length, type and CRC. `at` never passes the end of the
    // file, so the subtraction cannot wrap, and this test keeps the one after it from wrapping
    // too.
    if (m.size() - at < 12) return false;
    const uint32_t length = Big32(&m[at]);
    if (length > 0x7fffffffu || m.size() - at - 12 < length) return false;
    const uint8_t* type = &m[at + 4];
    const size_t next = at + 12 + length;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (header || length != 13) return false;
      std::memcpy(parts.header, &m[at + 8], 13);
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!header) return false;
      data = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      end = true;
    } else {
      if (!header) return false;
      (data ? parts.after : parts.before).emplace_back(at, next);
    }
    at = next;
  }
  if (!header || !data) return false;
  error.clear();
  return true;
}

// A row's filtered bytes and the filter's type byte, by libpng's rule for filtering: of the
// five filters, the one whose bytes taken as signed numbers have the least sum of magnitudes.
class RowFilter {
 public:
  // `trial_` holds five candidate rows end to end in the order of PNG's filter types 0 to 4, so a
  // candidate's index is also its type byte. `zero_` stands in for the row above the first.
  RowFilter(size_t rowBytes, size_t bpp) : n_(rowBytes), bpp_(bpp), trial_(5 * rowBytes), zero_(rowBytes, 0) {}

  // `out` gets n + 1 bytes; `prior` is null for the first row.
  void Filter(const uint8_t* row, const uint8_t* prior, uint8_t* out) {
    const uint8_t* b = prior ? prior : zero_.data();
    const size_t n = n_, bpp = bpp_;
    uint8_t* none = trial_.data();
    uint8_t* sub = none + n;
    uint8_t* up = sub + n;
    uint8_t* avg = up + n;
    uint8_t* paeth = avg + n;
    // The first pixel has no left neighbour, which counts as 0, so these bytes are done apart and
    // the main loop can read bpp bytes back.
    for (size_t i = 0; i < bpp && i < n; ++i) {
      sub[i] = row[i];
      up[i] = uint8_t(row[i] - b[i]);
      avg[i] = uint8_t(row[i] - (b[i] >> 1));
      paeth[i] = uint8_t(row[i] - b[i]);  // a and c are 0: the predictor is b
    }
    for (size_t i = bpp; i < n; ++i) {
      const int a = row[i - bpp], u = b[i], c = b[i - bpp];
      sub[i] = uint8_t(row[i] - a);
      up[i] = uint8_t(row[i] - u);
      avg[i] = uint8_t(row[i] - ((a + u) >> 1));
      const int pa = std::abs(u - c), pb = std::abs(a - c), pc = std::abs(a + u - 2 * c);
      // Ties go to left, then up, then upper left; a decoder repeats this choice, so the order
      // matters. With a = 10, u = 20, c = 15 the distances are 5, 5 and 0, so c is the predictor
      // and a byte of 18 is stored as 3.
      const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? u : c;
      paeth[i] = uint8_t(row[i] - predictor);
    }
    std::memcpy(none, row, n);
    int best = 0;
    uint64_t bestSum = UINT64_MAX;
    for (int f = 0; f < 5; ++f) {
      const uint8_t* t = trial_.data() + size_t(f) * n;
      uint64_t sum = 0;
      // A byte of 250 stands for -6 and adds 6.
      for (size_t i = 0; i < n; ++i) sum += t[i] < 128 ? t[i] : 256u - t[i];
      // The strict comparison leaves a tie with the lower filter type, so a row of zeros under a
      // row of zeros stays unfiltered.
      if (sum < bestSum) {
        bestSum = sum;
        best = f;
      }
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, trial_.data() + size_t(best) * n, n);
  }

 private:
  size_t n_, bpp_;
  std::vector<uint8_t> trial_, zero_;
};

// `adler` covers the filtered bytes that went in, `crc` the deflated bytes that came out. Both are
// computed by the worker, so joining the pieces only has to combine them.
struct Piece {
  std::vector<uint8_t> deflated;
  uint32_t adler = 1, crc = 0;
  size_t length = 0;  // filtered bytes it holds
};

// One thread's deflater, reused from piece to piece.
class PieceWriter {
 public:
  PieceWriter(const PngPicture& p, size_t rowBytes, uint64_t total, size_t pieceBytes, int level)
      : p_(p), rowBytes_(rowBytes), line_(rowBytes + 1), total_(total), pieceBytes_(pieceBytes),
        filter_(rowBytes, size_t(p.channels) * size_t(p.bytesPerSample)) {
    // Filtering needs a row and the one above it at the same time, hence two conversion buffers.
    if (p.bytesPerSample == 2) {
      big_[0].resize(rowBytes);
      big_[1].resize(rowBytes);
    }
    // Negative window bits give raw deflate without zlib's header and trailer, which must appear
    // once around the joined stream and not around each piece.
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  }
  ~PieceWriter() { deflateEnd(&z_); }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Pieces are byte ranges of the filtered stream and may start or end inside a row. With 301-byte
  // lines and 262144-byte pieces, piece 1 needs its dictionary from byte 229376, so it filters
  // rows 762 to 1741. Rows shared with a neighbouring piece are filtered again, with the same
  // result, because filtering reads only the raw samples.
  void Write(size_t k, Piece& piece) {
    const uint64_t start = uint64_t(k) * pieceBytes_, end = std::min<uint64_t>(total_, start + pieceBytes_);
    const uint64_t from = start > kWindow ? start - kWindow : 0;
    const uint64_t firstRow = from / line_, lastRow = (end - 1) / line_;
    filtered_.resize(size_t(lastRow - firstRow + 1) * line_);
    for (uint64_t y = firstRow; y <= lastRow; ++y)
      filter_.Filter(Row(y), y > 0 ? Row(y - 1) : nullptr, filtered_.data() + size_t(y - firstRow) * line_);
    // Shifted back so that offsets in the whole filtered stream can be used as they are; only
    // those of the rows just filtered point at data.
    const uint8_t* base = filtered_.data() - size_t(firstRow * line_);
    const uint8_t* data = base + start;
    const size_t length = size_t(end - start);
    piece.length = length;
    piece.adler = uint32_t(adler32_z(1, data, length));

    if (deflateReset(&z_) != Z_OK) throw std::bad_alloc();
    // The dictionary must follow the reset and come before any input. A decoder will already have
    // these bytes from the preceding pieces.
    if (start > from && deflateSetDictionary(&z_, base + from, uInt(start - from)) != Z_OK) throw std::bad_alloc();
    const bool last = end == total_;
    piece.deflated.resize(size_t(deflateBound(&z_, uLong(length))) + 16);
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(length);
    size_t produced = 0;
    for (;;) {
      z_.next_out = piece.deflated.data() + produced;
      z_.avail_out = uInt(piece.deflated.size() - produced);
      // A sync flush ends on a byte boundary without marking a final block, so another piece can
      // follow directly; only the last piece finishes the stream.
      const int r = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
      produced = piece.deflated.size() - z_.avail_out;
      if (r == Z_STREAM_ERROR) throw std::bad_alloc();
      // A flush that fills the buffer exactly may have more to give, so it counts as done only
      // with room left over. Otherwise the buffer doubles and the next turn continues at
      // `produced`.
      if (last ? r == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) break;
      piece.deflated.resize(piece.deflated.size() * 2);
    }
    // zlib never reports more than the room it had; saying so keeps the shrink a shrink.
    piece.deflated.resize(std::min(produced, piece.deflated.size()));
    piece.deflated.shrink_to_fit();
    piece.crc = uint32_t(crc32_z(0, piece.deflated.data(), produced));
  }

 private:
  // Row y as stored: 16-bit samples turned big-endian.
  const uint8_t* Row(uint64_t y) {
    const uint8_t* row = p_.samples + size_t(y) * rowBytes_;
    if (p_.bytesPerSample == 1) return row;
    std::vector<uint8_t>& b = big_[y & 1];
    for (size_t i = 0; i < rowBytes_; i += 2) {
      uint16_t v;
      std::memcpy(&v, row + i, 2);
      b[i] = uint8_t(v >> 8);
      b[i + 1] = uint8_t(v);
    }
    return b.data();
  }

  const PngPicture& p_;
  size_t rowBytes_, line_;
  uint64_t total_;
  size_t pieceBytes_;
  RowFilter filter_;
  std::vector<uint8_t> filtered_, big_[2];
  z_stream z_{};
};

// The CRC covers the type and the data but not the length field.
void AppendChunk(std::vector<uint8_t>& png, const char* type, const uint8_t* data, size_t length) {
  uint8_t head[8];
  PutBig32(head, uint32_t(length));
  std::memcpy(head + 4, type, 4);
  png.insert(png.end(), head, head + 8);
  if (length) png.insert(png.end(), data, data + length);
  uint8_t crc[4];
  uLong sum = crc32_z(0, head + 4, 4);
  if (length) sum = crc32_z(sum, data, length);  // a null buffer would restart the sum
  PutBig32(crc, uint32_t(sum));
  png.insert(png.end(), crc, crc + 4);
}

}  // namespace

bool EncodePng(const PngPicture& p, const std::vector<uint8_t>& model, int level, int threads,
               std::vector<uint8_t>& png, std::string& error, size_t pieceBytes) {
  png.clear();
  if (p.width <= 0 || p.height <= 0 || p.channels < 1 || p.channels > 4 ||
      (p.bytesPerSample != 1 && p.bytesPerSample != 2) || level < 0 || level > 9 || pieceBytes < 1) {
    error = "no picture a PNG holds";
    return false;
  }
  ModelParts parts;
  if (!CutModel(model, parts, error)) return false;
  // Indexed by channel count; entry 0 is never reached, since the count was checked above.
  static constexpr uint8_t kColourType[5] = {0, 0, 4, 2, 6};
  // Interlaced models are refused because the rows are written in plain top-to-bottom order.
  if (parts.header[8] != 8 * p.bytesPerSample || parts.header[9] != kColourType[p.channels] || parts.header[12] != 0) {
    error = "the PNG library's file describes other samples";
    return false;
  }
  const uint64_t rowBytes = uint64_t(p.width) * uint64_t(p.channels) * uint64_t(p.bytesPerSample);
  const uint64_t line = rowBytes + 1;
  uint64_t total = 0;
  if (rowBytes > 0x7fffffffu || __builtin_mul_overflow(line, uint64_t(p.height), &total) || total > SIZE_MAX / 2) {
    error = "too large for a PNG";
    return false;
  }
  // Rounds up: 600000 filtered bytes in pieces of 262144 make 3, the last of 75712. `total` is at
  // least 2 here, so there is always a first piece.
  const size_t pieces = size_t((total + pieceBytes - 1) / pieceBytes);
  std::vector<Piece> out(pieces);

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  // Runs on the helpers and on the calling thread. An exception leaving a helper would end the
  // process, so the first one is kept and the others stop taking pieces.
  auto work = [&] {
    try {
      PieceWriter writer(p, size_t(rowBytes), total, pieceBytes, level);
      for (size_t k; !failed.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < pieces;) writer.Write(k, out[k]);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  {
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(size_t(std::max(threads, 1)), pieces) - 1;
    try {
      const SignalsHeldForHelpers held;
      for (size_t t = 0; t < wanted; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked: the pieces are the same, only later.
    }
    work();
    for (std::thread& t : helpers) t.join();
  }
  // Waits until the joins are done: no thread then still uses the locals, and `failure` can be
  // read without the lock.
  if (failure) std::rethrow_exception(failure);

  uint32_t adler = 1;
  // Signature, IHDR and IEND; with the sums below this is the exact file size, so the appends
  // never reallocate.
  uint64_t size = 8 + 25 + 12;
  for (const auto& [a, b] : parts.before) size += b - a;
  for (const auto& [a, b] : parts.after) size += b - a;
  for (const Piece& piece : out) {
    adler = uint32_t(adler32_combine(adler, piece.adler, z_off_t(piece.length)));
    size += 12 + piece.deflated.size();
  }
  size += 2 + 4;
  png.reserve(size_t(size));
  png.insert(png.end(), kSignature, kSignature + 8);
  uint8_t header[13];
  std::memcpy(header, parts.header, 13);
  // The model may have another height, so the picture's own size replaces it, and AppendChunk
  // computes a new CRC.
  PutBig32(header, uint32_t(p.width));
  PutBig32(header + 4, uint32_t(p.height));
  AppendChunk(png, "IHDR", header, 13);
  for (const auto& [a, b] : parts.before) png.insert(png.end(), model.begin() + ptrdiff_t(a), model.begin() + ptrdiff_t(b));

  // The zlib header (FLEVEL as zlib sets it for the level) leads the first piece, and the
  // Adler-32 of the whole filtered stream ends the last.
  const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78, flg0 = unsigned(flevel) << 6;
  // The two bytes read as a big-endian number must be a multiple of 31. At level 6 flg0 is 128,
  // 30848 leaves 3, and 128 + 28 gives 156, making 30876 = 996 x 31.
  const uint8_t zhead[2] = {uint8_t(cmf), uint8_t(flg0 + 31 - (cmf * 256 + flg0) % 31)};
  uint8_t ztail[4];
  PutBig32(ztail, adler);
  for (size_t k = 0; k < pieces; ++k) {
    const Piece& piece = out[k];
    const bool first = k == 0, last = k + 1 == pieces;
    const size_t length = piece.deflated.size() + (first ? 2 : 0) + (last ? 4 : 0);
    uint8_t head[8];
    PutBig32(head, uint32_t(length));
    std::memcpy(head + 4, "IDAT", 4);
    png.insert(png.end(), head, head + 8);
    uLong crc = crc32_z(0, head + 4, 4);
    if (first) {
      png.insert(png.end(), zhead, zhead + 2);
      crc = crc32_z(crc, zhead, 2);
    }
    png.insert(png.end(), piece.deflated.begin(), piece.deflated.end());
    // Extends the chunk's CRC over the piece from the worker's value, without reading the bytes
    // again. The order of the sums must match the order of the bytes: type, zlib header, data,
    // Adler-32.
    crc = crc32_combine(crc, piece.crc, z_off_t(piece.deflated.size()));
    if (last) {
      png.insert(png.end(), ztail, ztail + 4);
      crc = crc32_z(crc, ztail, 4);
    }
    uint8_t c[4];
    PutBig32(c, uint32_t(crc));
    png.insert(png.end(), c, c + 4);
  }
  for (const auto& [a, b] : parts.after) png.insert(png.end(), model.begin() + ptrdiff_t(a), model.begin() + ptrdiff_t(b));
  AppendChunk(png, "IEND", nullptr, 0);
  return true;
}

}  // namespace quellix
