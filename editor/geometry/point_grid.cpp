#include "editor/geometry/point_grid.h"

#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>

namespace vc::geometry {
namespace {

// Far beyond any level; float spacing there is far above any tolerance, so
// points clamped into one cell are never wrongly taken as near.
constexpr double kCellLimit = 1e12;

// The reach a little wider than the tolerance, so rounding in the scaling never
// leaves out a cell that holds a point within the tolerance.
constexpr double kReachMargin = 1.01;

// Cell width in tolerances: a point is within the tolerance of a neighbouring
// cell on an axis one time in eight.
constexpr double kCellWidth = 16.0;

// Cells start half a cell off the origin: points on the lattices brushes are
// built on (whole units, grid steps) then sit mid-cell instead of on a cell's
// edge, where every lookup would also visit the neighbouring cells.
constexpr double kCellOffset = 0.5;

size_t bucketCountFor(size_t points) {
    size_t count = 64;
    while (count < points * 2)
        count *= 2;
    return count;
}

} // namespace

PointGrid::PointGrid(float tolerance, size_t expected)
    : inverseCell_(1.0 / (kCellWidth * double(tolerance))), reach_(kReachMargin / kCellWidth),
      heads_(bucketCountFor(expected), -1) {
    entries_.reserve(expected);
}

bool PointGrid::cellOf(const Vector& p, int64_t (&cell)[3]) const {
    const float values[3] = {p.X, p.Y, p.Z};
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(values[axis])) return false;
        double scaled = std::floor(double(values[axis]) * inverseCell_ + kCellOffset);
        cell[axis] = int64_t(std::clamp(scaled, -kCellLimit, kCellLimit));
    }
    return true;
}

double PointGrid::reachFor(float tolerance) const {
    return kReachMargin * double(tolerance) * inverseCell_;
}

bool PointGrid::nearCells(const Vector& p, double reach, int64_t (&cells)[3][2], int (&counts)[3]) const {
    const float values[3] = {p.X, p.Y, p.Z};
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(values[axis])) return false;
        double scaled = double(values[axis]) * inverseCell_ + kCellOffset;
        double base = std::floor(scaled);
        cells[axis][0] = int64_t(std::clamp(base, -kCellLimit, kCellLimit));
        counts[axis] = 1;
        // The reach is under half a cell: at most the nearer neighbour as well.
        const double into = scaled - base;
        if (into < reach || into > 1 - reach) {
            const double neighbour = into < reach ? base - 1 : base + 1;
            cells[axis][counts[axis]++] = int64_t(std::clamp(neighbour, -kCellLimit, kCellLimit));
        }
    }
    return true;
}

size_t PointGrid::bucket(int64_t x, int64_t y, int64_t z) const {
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^
                 uint64_t(z) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    return size_t(h) & (heads_.size() - 1);
}

void PointGrid::link(int32_t index) {
    int64_t cell[3];
    Entry& entry = entries_[size_t(index)];
    entry.next = -1;
    if (!cellOf(entry.point, cell)) return;
    int32_t& head = heads_[bucket(cell[0], cell[1], cell[2])];
    entry.next = head;
    head = index;
}

void PointGrid::add(const Vector& point) {
    entries_.push_back({point, -1});
    if (entries_.size() * 2 > heads_.size()) {
        heads_.assign(heads_.size() * 2, -1);
        for (size_t i = 0; i < entries_.size(); ++i)
            link(int32_t(i));
        return;
    }
    link(int32_t(entries_.size() - 1));
}

std::vector<int32_t> weldPoints(const std::vector<Vector>& points) {
    std::vector<int32_t> numbers(points.size());
    PointGrid grid(0.25f, points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const Vector& p = points[i];
        int32_t j = grid.lowest(p, [&](int32_t, const Vector& q) {
            Vector d = q - p;
            return dot(d, d) < 0.0625f;
        });
        numbers[i] = j >= 0 ? j : int32_t(i);
        grid.add(p);
    }
    return numbers;
}

SharedVectors::SharedVectors(std::vector<Vector>& list, float tolerance)
    : list_(list), tolerance_(tolerance), grid_(tolerance, list.size()) {}

void SharedVectors::catchUp() {
    while (grid_.size() < list_.size())
        grid_.add(list_[grid_.size()]);
}

int32_t SharedVectors::find(const Vector& v, int* count) {
    return findWithin(v, tolerance_, count);
}

int SharedVectors::count(const Vector& v, int limit, int32_t* only) {
    return countWithin(v, tolerance_, limit, only);
}

int32_t SharedVectors::findWithin(const Vector& v, float tolerance, int* count) {
    catchUp();
    int32_t first = -1;
    int found = 0;
    grid_.visitWithin(v, grid_.reachFor(tolerance), [&](int32_t i, const Vector& entry) {
        if (!withinOnEveryAxis(entry, v, tolerance)) return;
        ++found;
        if (first < 0 || i < first) first = i;
    });
    if (count) *count = found;
    return first;
}

int SharedVectors::countWithin(const Vector& v, float tolerance, int limit, int32_t* only) {
    catchUp();
    int found = 0;
    int32_t last = -1;
    grid_.visitWithin(v, grid_.reachFor(tolerance), [&](int32_t i, const Vector& entry) {
        if (withinOnEveryAxis(entry, v, tolerance)) {
            ++found;
            last = i;
        }
        return found >= limit;
    });
    if (only && found == 1 && found < limit) *only = last;
    return found;
}

int32_t SharedVectors::findOrAdd(const Vector& v) {
    int32_t found = find(v);
    return found >= 0 ? found : add(v);
}

int32_t SharedVectors::add(const Vector& v) {
    catchUp();
    list_.push_back(v);
    grid_.add(v);
    return int32_t(list_.size() - 1);
}

} // namespace vc::geometry
