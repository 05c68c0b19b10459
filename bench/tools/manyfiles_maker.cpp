// Makes COUNT small generated pictures for the searches of bench/million.sh: 32 x 24 BMP files,
// 1 000 to a folder, each a few soft blocks of colour from its own seed; every 50th is a copy of
// the one before with three pixels changed, so that the search has groups to find. Plain file
// writes, no picture library: a million files take a minute, not an hour.
//
//   manyfiles_maker --out DIR --count N [--seed S]

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Width = 32, Height = 24;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

/// Bottom-up 24-bit BMP of pixels (B, G, R, top row first).
std::vector<uint8_t> Bmp(const std::vector<uint8_t>& pixels) {
    const uint32_t row = (Width * 3 + 3) & ~3u;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + row * Height);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, Width);
    Put32(out, Height);
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, row * Height);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = Height - 1; y >= 0; --y) {
        const size_t start = out.size();
        out.insert(out.end(), pixels.begin() + y * Width * 3, pixels.begin() + (y + 1) * Width * 3);
        out.resize(start + row, 0);
    }
    return out;
}

std::vector<uint8_t> Picture(uint64_t seed) {
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 1);
    std::vector<uint8_t> pixels(size_t(Width) * Height * 3);
    uint8_t base[3];
    for (uint8_t& c : base)
        c = uint8_t(random());
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[size_t(y * Width + x) * 3 + c] = uint8_t(base[c] + x * (c + 1) + y * 2);
    for (int block = 0; block < 5; ++block) {
        const int x0 = int(random() % Width), y0 = int(random() % Height);
        const int w = 4 + int(random() % 12), h = 3 + int(random() % 9);
        uint8_t colour[3];
        for (uint8_t& c : colour)
            c = uint8_t(random());
        for (int y = y0; y < std::min(Height, y0 + h); ++y)
            for (int x = x0; x < std::min(Width, x0 + w); ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[size_t(y * Width + x) * 3 + c] = colour[c];
    }
    return pixels;
}

} // namespace

int main(int argc, char* argv[]) {
    std::string out;
    long long count = 0;
    uint64_t seed = 20250101;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--out")
            out = argv[i + 1];
        else if (option == "--count")
            count = std::atoll(argv[i + 1]);
        else if (option == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (out.empty() || count < 1) {
        std::fprintf(stderr, "usage: manyfiles_maker --out DIR --count N [--seed S]\n");
        return 2;
    }
    if (::mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(out.c_str());
        return 1;
    }
    std::vector<uint8_t> previous;
    for (long long k = 0; k < count; ++k) {
        const std::string folder = out + "/" + std::to_string(k / 1000);
        if (k % 1000 == 0 && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::perror(folder.c_str());
            return 1;
        }
        std::vector<uint8_t> pixels;
        if (k % 50 == 49 && !previous.empty()) {
            pixels = previous;
            for (int p = 0; p < 3; ++p)
                pixels[size_t((p * 7 + 5) * 3)] ^= 0x40;
        } else {
            pixels = Picture(seed + uint64_t(k));
        }
        const std::vector<uint8_t> bytes = Bmp(pixels);
        char name[32];
        std::snprintf(name, sizeof(name), "/p%07lld.bmp", k);
        FILE* file = std::fopen((folder + name).c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0) {
            std::perror((folder + name).c_str());
            return 1;
        }
        previous = std::move(pixels);
    }
    return 0;
}
