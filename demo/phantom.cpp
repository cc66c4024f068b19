#include "phantom.h"

#include "hnd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <string_view>

namespace {

// One ellipsoid in the phantom's own frame: centre, semi-axes, a turn about
// the vertical axis, and the attenuation it adds to whatever lies beneath.
// Densities add, so an inner ellipsoid with a negative mu carves out a softer
// or empty region of the one around it.
struct ellipsoid {
  double cx, cy, cz;
  double ax, ay, az;
  double turn;
  double mu;
};

// Lengths in units of half the detector's larger side; mu per such unit.
constexpr ellipsoid phantom_parts[] = {
    {0.00, 0.00, 0.00, 0.72, 0.55, 0.62, 0.0, 1.6},    // body
    {0.00, 0.00, 0.02, 0.64, 0.48, 0.56, 0.0, -0.4},   // soft interior
    {0.32, 0.10, -0.10, 0.10, 0.22, 0.40, 0.3, 2.0},   // dense rod
    {-0.30, 0.05, 0.05, 0.12, 0.16, 0.30, -0.4, 1.5},  // second rod
    {0.00, -0.25, 0.15, 0.18, 0.10, 0.20, 0.2, -1.2},  // air cavity
    {0.10, 0.25, -0.30, 0.05, 0.05, 0.05, 0.0, 12.0},  // small metal insert
};

constexpr double beam_intensity = 50000.0;
constexpr double beam_falloff = 0.06;  // relative loss at unit distance from the centre
constexpr double noise_fraction = 0.25;
constexpr double full_scale = 65535.0;

// One ellipsoid as a ray at detector position (u, z) meets it in this view,
// in coordinates where the ellipsoid is the unit sphere: the ray is
// q(t) = origin + u * across + t * along, with origin's third part fixed per row.
struct ray_frame {
  double origin_x, origin_y, origin_z0, scale_z;
  double across_x, across_y;
  double along_x, along_y;
  double along_sq;
  double mu;
};

ray_frame frame_of(const ellipsoid& e, double view_angle) {
  // The object turning by view_angle is the rays turning by -view_angle.
  const double a = -(e.turn + view_angle);
  const double own_cos = std::cos(-e.turn);
  const double own_sin = std::sin(-e.turn);
  ray_frame f{};
  f.origin_x = -(e.cx * own_cos - e.cy * own_sin) / e.ax;
  f.origin_y = -(e.cx * own_sin + e.cy * own_cos) / e.ay;
  f.origin_z0 = -e.cz / e.az;
  f.scale_z = 1.0 / e.az;
  f.across_x = -std::sin(a) / e.ax;
  f.across_y = std::cos(a) / e.ay;
  f.along_x = std::cos(a) / e.ax;
  f.along_y = std::sin(a) / e.ay;
  f.along_sq = f.along_x * f.along_x + f.along_y * f.along_y;
  f.mu = e.mu;
  return f;
}

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// xorshift64*: small, fast and plenty for noise.
std::uint64_t next_random(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Du;
}

// A unit Gaussian, near enough: the sum of four 16-bit uniforms from one draw.
double next_gaussian(std::uint64_t& state) {
  const std::uint64_t r = next_random(state);
  const double sum =
      static_cast<double>((r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48));
  return (sum - 131070.0) * (std::numbers::sqrt3 / 65536.0);
}

// Adds mu * chord of every ray of one detector row through one ellipsoid.
void add_row(const ray_frame& f, double z, const std::vector<double>& u, std::vector<double>& path) {
  const double oz = f.origin_z0 + z * f.scale_z;
  const double rest = oz * oz - 1.0;
  if (rest >= 0.0) return;  // the row passes above or below the ellipsoid
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double qx = f.origin_x + u[i] * f.across_x;
    const double qy = f.origin_y + u[i] * f.across_y;
    const double b = qx * f.along_x + qy * f.along_y;
    const double disc = b * b - f.along_sq * (qx * qx + qy * qy + rest);
    if (disc > 0.0) path[i] += f.mu * 2.0 * std::sqrt(disc) / f.along_sq;
  }
}

}  // namespace

void phantom_projection(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int32_t view,
                        std::int32_t nviews, std::uint64_t seed) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const double step = 2.0 / std::max(width, height);
  const double view_angle = 2.0 * std::numbers::pi * view / nviews;

  ray_frame frames[std::size(phantom_parts)];
  for (std::size_t i = 0; i < std::size(phantom_parts); ++i)
    frames[i] = frame_of(phantom_parts[i], view_angle);

  std::vector<double> u(w);
  for (std::size_t c = 0; c < w; ++c) u[c] = (static_cast<double>(c) + 0.5) * step - width * step / 2;

  std::uint64_t noise = splitmix64(seed ^ splitmix64(static_cast<std::uint64_t>(view))) | 1;
  std::vector<double> path(w);
  for (std::size_t r = 0; r < h; ++r) {
    const double z = (static_cast<double>(r) + 0.5) * step - height * step / 2;
    std::fill(path.begin(), path.end(), 0.0);
    for (const ray_frame& f : frames) add_row(f, z, u, path);
    std::uint32_t* row = pixels + r * w;
    for (std::size_t c = 0; c < w; ++c) {
      const double open = beam_intensity * (1.0 - beam_falloff * (u[c] * u[c] + z * z));
      const double mean = open * std::exp(-path[c]);
      const double value = mean + noise_fraction * std::sqrt(mean) * next_gaussian(noise);
      row[c] = static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, full_scale)));
    }
  }

  // Faulty pixels belong to the panel, not to the view: placed by the seed alone.
  const std::size_t count = w * h;
  const std::size_t faulty = std::max<std::size_t>(1, count / 40000);
  std::uint64_t places = splitmix64(~seed) | 1;
  for (std::size_t i = 0; i < faulty; ++i) {
    pixels[next_random(places) % count] = 0;
    pixels[next_random(places) % count] = static_cast<std::uint32_t>(full_scale);
  }
}

std::vector<std::uint8_t> hnd_file_bytes(const std::uint32_t* pixels, std::int32_t ndets,
                                         std::int32_t nslices) {
  constexpr std::string_view pattern = "HND synthetic projection ";
  std::vector<std::uint8_t> file(hnd_header_bytes);
  for (std::size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
  const std::vector<std::uint8_t> stream = compress_hnd(pixels, ndets, nslices);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

bool write_hnd_file(const std::string& path, const std::uint32_t* pixels, std::int32_t ndets,
                    std::int32_t nslices) {
  const std::vector<std::uint8_t> file = hnd_file_bytes(pixels, ndets, nslices);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  const int write_error = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written) errno = write_error;  // the write's reason, not what closing said after it
  return written && closed;
}
