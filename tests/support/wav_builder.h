#pragma once
// Builds WAV files for the Creator tests, byte by byte, so that every fixture
// (odd fmt sizes, extra chunks, a missing "data" chunk, cut headers) can be
// regenerated and read. Also a scratch directory and small file helpers.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qz::test {

using Bytes = std::vector<unsigned char>;

struct WavSpec {
    unsigned channels = 2;
    std::uint32_t rate = 44100;
    unsigned bits = 16;
    // Size of the fmt chunk: 16 (PCM), 18 (with cbSize) or 40 (extensible);
    // bytes beyond 16 are filled as an extensible fmt chunk would be.
    std::uint32_t fmt_size = 16;
    // Chunks placed between fmt and data, as (id, content).
    std::vector<std::pair<std::string, Bytes>> extra_chunks;
    bool data_chunk = true;  // false: the samples follow without a "data" head
    Bytes data;              // the sample bytes, little-endian as in a WAV file
};

// The whole file.
Bytes build_wav(const WavSpec& spec);
// Offset of the first sample in a file built from `spec` with a data chunk.
std::size_t wav_data_offset(const WavSpec& spec);

// A deterministic test signal: sample `frame` of `channel`, as a signed value
// that fits `bits` (8-bit values are -128..127; the file stores them + 128).
// Different channels and frames give different values, negatives included.
std::int32_t test_sample(std::uint64_t frame, unsigned channel, unsigned bits, unsigned seed = 0);

// Interleaved little-endian sample bytes of `frames` frames of test_sample().
Bytes test_pcm(std::uint64_t frames, unsigned channels, unsigned bits, unsigned seed = 0);

// Signed sample values of little-endian WAV sample bytes (8-bit re-centred).
std::vector<std::int32_t> decode_wav_samples(const Bytes& data, unsigned bits);

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
// Names in a directory (without "." and ".."), sorted.
std::vector<std::string> list_dir(const std::string& dir);

// A fresh directory under the system's temp folder, removed with its content
// when dropped.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace qz::test
