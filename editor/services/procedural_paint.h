#pragma once

// Painting into procedural textures: sparks into a fire texture and drops
// into a water texture (any class named WaterTexture or derived from one).
// The left button paints, the right one erases. The sparks and drops are the
// texture's own data, which its simulation runs and its package saves.
//
// Both counts are script properties a package may hold anything in: every
// operation reads NumSparks clamped to 0 .. max(spark list length, 8192) and
// NumDrops to 0 .. 256, and stores the clamped value back, so no count ever
// indexes outside its list.

#include "engine/resources/resource_classes.h"

#include <cstdint>

namespace vc {

class UObject;

// One spark of a fire texture's list: type, heat, X, Y, four parameters.
using FireSpark = UFireTexture::Spark;

// What the painter remembers between calls, one per editor, shared by all
// textures; zero at start.
struct ProceduralPaintState {
    int32_t prevX = 0;
    int32_t prevY = 0;
    bool prevPaint = false;
    bool prevErase = false;
    // Where the line spark being drawn starts.
    int32_t lineX = 0;
    int32_t lineY = 0;
};

// True for a fire texture and for an object whose class is or derives from
// one named WaterTexture; false for null and everything else.
bool isPaintableTexture(const UObject* object);

// One step of the pointer over the texture at texel (x, y) with the two
// button states. Always ends by storing x, y, paint and erase in the state,
// also for a null or unpaintable texture.
void proceduralPaint(UObject* texture, ProceduralPaintState& state, int32_t x, int32_t y, bool paint,
                     bool erase);

// Adds a spark of the texture's SparkType at the texel, filled from its FX_
// properties; nothing outside the first mip or at SparksLimit.
void paintSparkAt(UObject* texture, ProceduralPaintState& state, int32_t x, int32_t y);
// Sparks along the line from (x0, y0) up to, not including, (x1, y1).
void paintSparkLine(UObject* texture, ProceduralPaintState& state, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1);
// Sets byte 7 of the newest unfinished line spark (types 23 and 24), which
// ends the line.
void finishLineSpark(UObject* texture);
// Removes the sparks within the Manhattan radius of the texel.
void eraseSparksNear(UObject* texture, int32_t x, int32_t y, int32_t radius);

// Adds a drop of the texture's DropType at the texel; nothing outside the
// first mip or when 256 drops are stored.
void addWaterDrop(UObject* texture, int32_t x, int32_t y);
// Removes the drops within the Manhattan radius of the texel. Drop n is
// bytes 8n to 8n + 7 of the Drops array: type, parameter, X / 2, Y / 2 (drops
// live at half resolution), four parameters.
void eraseWaterDrops(UObject* texture, int32_t x, int32_t y, int32_t radius);

// The painter's random bytes: one process-wide 32-bit state, stepped as a
// linear congruential generator; each draw yields bits 16 to 23.
uint8_t paintRandomByte();
// Test seam: the next draw steps from this state. Starts as 0x2545F491.
void setPaintRandomState(uint32_t state);

namespace services {

// Appends a copy of the prototype spark: its type, X and bytes 5 and 7, heat
// FX_Heat, the given Y and byte 4. Tests no limit; the callers do.
void addSpark(UFireTexture& texture, const FireSpark& prototype, uint8_t byte4, uint8_t y);

} // namespace services

} // namespace vc
