#include "mp4.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace tavlo::doubles {

namespace {

// A small picture at ten frames a second: one key frame a second whose
// macroblocks carry their samples uncoded (I_PCM), and between them frames
// that repeat it (every macroblock skipped). That is a valid H.264
// Constrained Baseline stream that browsers play, written without an encoder.
constexpr int kLongSide = 160;
constexpr int kFrameMs = 100;
constexpr int kFramesPerKey = 10;
constexpr std::uint8_t kProfile = 66;         // Baseline
constexpr std::uint8_t kCompatibility = 0xC0;  // constraint_set0 and 1: Constrained Baseline
constexpr std::uint8_t kLevel = 30;

class BitWriter {
 public:
  void Bit(unsigned b) {
    cur_ = static_cast<std::uint8_t>(cur_ << 1 | (b & 1));
    if (++n_ == 8) {
      out_.push_back(static_cast<char>(cur_));
      cur_ = 0;
      n_ = 0;
    }
  }
  void U(int bits, std::uint32_t v) {
    for (int i = bits - 1; i >= 0; --i) Bit(v >> i & 1);
  }
  // Exp-Golomb codes.
  void UE(std::uint32_t v) {
    std::uint32_t x = v + 1;
    int len = std::bit_width(x);
    U(len - 1, 0);
    U(len, x);
  }
  void SE(std::int32_t v) { UE(v <= 0 ? static_cast<std::uint32_t>(-2 * v) : static_cast<std::uint32_t>(2 * v - 1)); }
  void AlignZero() {
    while (n_ != 0) Bit(0);
  }
  void Trailing() {
    Bit(1);
    AlignZero();
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  std::uint8_t cur_ = 0;
  int n_ = 0;
};

// A NAL unit with its header byte; a 3 is inserted wherever two zero bytes
// would be followed by a byte below 4, as the byte-stream rules require.
std::string Nal(int ref_idc, int type, const std::string& rbsp) {
  std::string out(1, static_cast<char>(ref_idc << 5 | type));
  int zeros = 0;
  for (char c : rbsp) {
    auto b = static_cast<std::uint8_t>(c);
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(c);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The picture size, even on both sides (chroma has half the lines), and the
// macroblocks that cover it; the stream crops the rest.
struct Frame {
  int width, height;
  int cols() const { return (width + 15) / 16; }
  int rows() const { return (height + 15) / 16; }
};

Frame frameFor(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  auto even = [](double v) { return std::max(2, static_cast<int>(v / 2 + 0.5) * 2); };
  if (width >= height) return {kLongSide, even(static_cast<double>(kLongSide) * height / width)};
  return {even(static_cast<double>(kLongSide) * width / height), kLongSide};
}

std::string Sps(const Frame& f) {
  BitWriter w;
  w.U(8, kProfile);
  w.U(8, kCompatibility);
  w.U(8, kLevel);
  w.UE(0);  // seq_parameter_set_id
  w.UE(0);  // log2_max_frame_num_minus4: frame numbers of 4 bits, more than a key interval
  w.UE(2);  // pic_order_cnt_type 2: display order is decoding order
  w.UE(1);  // max_num_ref_frames
  w.Bit(0);  // gaps_in_frame_num_value_allowed_flag
  w.UE(static_cast<std::uint32_t>(f.cols() - 1));
  w.UE(static_cast<std::uint32_t>(f.rows() - 1));
  w.Bit(1);  // frame_mbs_only_flag
  w.Bit(1);  // direct_8x8_inference_flag
  w.Bit(1);  // frame_cropping_flag: the last macroblocks are cut to the picture size
  w.UE(0);
  w.UE(static_cast<std::uint32_t>((f.cols() * 16 - f.width) / 2));
  w.UE(0);
  w.UE(static_cast<std::uint32_t>((f.rows() * 16 - f.height) / 2));
  w.Bit(0);  // vui_parameters_present_flag
  w.Trailing();
  return Nal(3, 7, w.Take());
}

std::string Pps() {
  BitWriter w;
  w.UE(0);   // pic_parameter_set_id
  w.UE(0);   // seq_parameter_set_id
  w.Bit(0);  // entropy_coding_mode_flag: CAVLC
  w.Bit(0);  // bottom_field_pic_order_in_frame_present_flag
  w.UE(0);   // num_slice_groups_minus1
  w.UE(0);   // num_ref_idx_l0_default_active_minus1
  w.UE(0);   // num_ref_idx_l1_default_active_minus1
  w.Bit(0);  // weighted_pred_flag
  w.U(2, 0);  // weighted_bipred_idc
  w.SE(0);   // pic_init_qp_minus26
  w.SE(0);   // pic_init_qs_minus26
  w.SE(0);   // chroma_qp_index_offset
  w.Bit(0);  // deblocking_filter_control_present_flag
  w.Bit(0);  // constrained_intra_pred_flag
  w.Bit(0);  // redundant_pic_cnt_present_flag
  w.Trailing();
  return Nal(3, 8, w.Take());
}

struct Yuv {
  std::uint8_t y, cb, cr;
};

// BT.601 in video range: samples stay in 16..240, away from the values the
// stream format reserves.
Yuv yuvOf(Rgb8 c) {
  auto clamp = [](double v, double lo, double hi) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, lo, hi)); };
  return {clamp(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b, 16, 235),
          clamp(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b, 16, 240),
          clamp(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b, 16, 240)};
}

// A key frame: the asset's colour with a light bar that moves on every
// second, so that a picture of a playing video differs from its first frame.
std::string KeyFrame(const Frame& f, int second, int idr_id, Yuv colour) {
  BitWriter w;
  w.UE(0);   // first_mb_in_slice
  w.UE(7);   // slice_type: I, as every slice of the picture
  w.UE(0);   // pic_parameter_set_id
  w.U(4, 0);  // frame_num
  w.UE(static_cast<std::uint32_t>(idr_id & 0xFFFF));
  w.Bit(0);  // no_output_of_prior_pics_flag
  w.Bit(0);  // long_term_reference_flag
  w.SE(0);   // slice_qp_delta
  const int bar_x = (second * 24) % f.width;
  for (int my = 0; my < f.rows(); ++my) {
    for (int mx = 0; mx < f.cols(); ++mx) {
      w.UE(25);  // mb_type I_PCM
      w.AlignZero();
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          int px = mx * 16 + x;
          int py = my * 16 + y;
          bool bar = px >= bar_x && px < bar_x + 16;
          int shade = colour.y + (py * 24) / f.height;
          w.U(8, static_cast<std::uint32_t>(bar ? 230 : std::clamp(shade, 16, 235)));
        }
      }
      for (int i = 0; i < 64; ++i) w.U(8, colour.cb);
      for (int i = 0; i < 64; ++i) w.U(8, colour.cr);
    }
  }
  w.Trailing();
  return Nal(3, 5, w.Take());
}

// A frame that repeats the one before it: every macroblock skipped.
std::string RepeatFrame(const Frame& f, int frame_num) {
  BitWriter w;
  w.UE(0);  // first_mb_in_slice
  w.UE(5);  // slice_type: P, as every slice of the picture
  w.UE(0);  // pic_parameter_set_id
  w.U(4, static_cast<std::uint32_t>(frame_num));
  w.Bit(0);  // num_ref_idx_active_override_flag
  w.Bit(0);  // ref_pic_list_modification_flag_l0
  w.Bit(0);  // adaptive_ref_pic_marking_mode_flag
  w.SE(0);   // slice_qp_delta
  w.UE(static_cast<std::uint32_t>(f.cols() * f.rows()));  // mb_skip_run
  w.Trailing();
  return Nal(2, 1, w.Take());
}

void U16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

void U32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift & 0xFF));
}

void Zeros(std::string& out, size_t n) { out.append(n, '\0'); }

std::string Box(const char* type, const std::string& payload) {
  std::string out;
  U32(out, static_cast<std::uint32_t>(payload.size() + 8));
  out.append(type, 4);
  return out + payload;
}

// A box with a version byte and 24 bits of flags.
std::string FullBox(const char* type, std::uint32_t version_flags, const std::string& payload) {
  std::string head;
  U32(head, version_flags);
  return Box(type, head + payload);
}

void Matrix(std::string& out) {
  for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) U32(out, v);
}

std::string Mvhd(std::uint32_t duration_ms) {
  std::string p;
  U32(p, 0);     // creation time
  U32(p, 0);     // modification time
  U32(p, 1000);  // time scale: milliseconds
  U32(p, duration_ms);
  U32(p, 0x00010000);  // rate 1.0
  U16(p, 0x0100);      // volume 1.0
  Zeros(p, 10);
  Matrix(p);
  Zeros(p, 24);
  U32(p, 2);  // next track id
  return FullBox("mvhd", 0, p);
}

std::string Tkhd(const Frame& f, std::uint32_t duration_ms) {
  std::string p;
  U32(p, 0);
  U32(p, 0);
  U32(p, 1);  // track id
  Zeros(p, 4);
  U32(p, duration_ms);
  Zeros(p, 8);
  U16(p, 0);  // layer
  U16(p, 0);  // alternate group
  U16(p, 0);  // volume: none for video
  Zeros(p, 2);
  Matrix(p);
  U32(p, static_cast<std::uint32_t>(f.width) << 16);
  U32(p, static_cast<std::uint32_t>(f.height) << 16);
  return FullBox("tkhd", 0x000003, p);  // enabled, in the movie
}

std::string Stsd(const Frame& f, const std::string& sps, const std::string& pps) {
  std::string avcc;
  avcc.push_back(1);  // configuration version
  avcc.push_back(static_cast<char>(kProfile));
  avcc.push_back(static_cast<char>(kCompatibility));
  avcc.push_back(static_cast<char>(kLevel));
  avcc.push_back(static_cast<char>(0xFF));  // NAL lengths of 4 bytes
  avcc.push_back(static_cast<char>(0xE1));  // one parameter set of each kind
  U16(avcc, static_cast<std::uint32_t>(sps.size()));
  avcc += sps;
  avcc.push_back(1);
  U16(avcc, static_cast<std::uint32_t>(pps.size()));
  avcc += pps;

  std::string entry;
  Zeros(entry, 6);
  U16(entry, 1);  // data reference index
  Zeros(entry, 16);
  U16(entry, static_cast<std::uint32_t>(f.width));
  U16(entry, static_cast<std::uint32_t>(f.height));
  U32(entry, 0x00480000);  // 72 dpi
  U32(entry, 0x00480000);
  Zeros(entry, 4);
  U16(entry, 1);  // frames per sample
  Zeros(entry, 32);  // compressor name
  U16(entry, 0x0018);  // depth
  U16(entry, 0xFFFF);
  entry += Box("avcC", avcc);

  std::string p;
  U32(p, 1);
  p += Box("avc1", entry);
  return FullBox("stsd", 0, p);
}

std::string Moov(const Frame& f, std::uint32_t duration_ms, const std::vector<std::string>& samples, const std::vector<std::uint32_t>& keys,
                 std::uint32_t data_offset, const std::string& sps, const std::string& pps) {
  const auto n = static_cast<std::uint32_t>(samples.size());
  std::string stts;
  const std::uint32_t last = duration_ms - kFrameMs * (n - 1);
  U32(stts, last == kFrameMs || n == 1 ? 1 : 2);
  if (n == 1) {
    U32(stts, 1);
    U32(stts, duration_ms);
  } else if (last == kFrameMs) {
    U32(stts, n);
    U32(stts, kFrameMs);
  } else {
    U32(stts, n - 1);
    U32(stts, kFrameMs);
    U32(stts, 1);
    U32(stts, last);
  }
  std::string stss;
  U32(stss, static_cast<std::uint32_t>(keys.size()));
  for (auto k : keys) U32(stss, k);
  std::string stsc;
  U32(stsc, 1);
  U32(stsc, 1);  // first chunk
  U32(stsc, n);  // every sample in it
  U32(stsc, 1);
  std::string stsz;
  U32(stsz, 0);
  U32(stsz, n);
  for (const auto& s : samples) U32(stsz, static_cast<std::uint32_t>(s.size()));
  std::string stco;
  U32(stco, 1);
  U32(stco, data_offset);
  std::string stbl = Stsd(f, sps, pps) + FullBox("stts", 0, stts) + FullBox("stss", 0, stss) + FullBox("stsc", 0, stsc) +
                     FullBox("stsz", 0, stsz) + FullBox("stco", 0, stco);

  std::string vmhd;
  Zeros(vmhd, 8);
  std::string dref;
  U32(dref, 1);
  dref += FullBox("url ", 1, "");  // the data is in this file
  std::string minf = FullBox("vmhd", 1, vmhd) + Box("dinf", FullBox("dref", 0, dref)) + Box("stbl", stbl);

  std::string mdhd;
  U32(mdhd, 0);
  U32(mdhd, 0);
  U32(mdhd, 1000);
  U32(mdhd, duration_ms);
  U16(mdhd, 0x55C4);  // language "und"
  U16(mdhd, 0);
  std::string hdlr;
  Zeros(hdlr, 4);
  hdlr += "vide";
  Zeros(hdlr, 12);
  hdlr += std::string("VideoHandler", 13);
  std::string mdia = FullBox("mdhd", 0, mdhd) + FullBox("hdlr", 0, hdlr) + Box("minf", minf);

  return Box("moov", Mvhd(duration_ms) + Box("trak", Tkhd(f, duration_ms) + Box("mdia", mdia)));
}

}  // namespace

std::string Mp4Bytes(std::int64_t duration_ms, Rgb8 rgb, int width, int height) {
  const auto duration = static_cast<std::uint32_t>(std::clamp<std::int64_t>(duration_ms, 1, 24 * 3600 * 1000));
  const int frames = static_cast<int>((duration + kFrameMs - 1) / kFrameMs);
  const Yuv colour = yuvOf(rgb);
  const Frame f = frameFor(width, height);
  std::vector<std::string> samples;
  std::vector<std::uint32_t> keys;
  for (int i = 0; i < frames; ++i) {
    std::string nal = i % kFramesPerKey == 0 ? KeyFrame(f, i / kFramesPerKey, i / kFramesPerKey, colour)
                                             : RepeatFrame(f, i % kFramesPerKey);
    if (i % kFramesPerKey == 0) keys.push_back(static_cast<std::uint32_t>(i + 1));
    std::string sample;
    U32(sample, static_cast<std::uint32_t>(nal.size()));
    samples.push_back(sample + nal);
  }
  const std::string sps = Sps(f), pps = Pps();

  std::string ftyp = "isom";
  U32(ftyp, 0x200);
  ftyp += "isomiso2avc1mp41";
  std::string out = Box("ftyp", ftyp);
  // The sample table names where the data starts; its own size does not
  // depend on that offset, so a first pass measures it.
  const size_t moov_size = Moov(f, duration, samples, keys, 0, sps, pps).size();
  const auto data_offset = static_cast<std::uint32_t>(out.size() + moov_size + 8);
  out += Moov(f, duration, samples, keys, data_offset, sps, pps);
  std::string mdat;
  for (const auto& s : samples) mdat += s;
  out += Box("mdat", mdat);
  return out;
}

std::string PaddedMp4(std::string mp4, size_t min_size) {
  if (mp4.size() + 8 >= min_size) return mp4;
  const size_t start = mp4.size();
  U32(mp4, static_cast<std::uint32_t>(min_size - start));
  mp4 += "free";
  mp4.resize(min_size, '\0');
  return mp4;
}

}  // namespace tavlo::doubles
