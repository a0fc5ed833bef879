// SPDX-License-Identifier: MIT
// The byte indexes of the 512-bit layer's narrowing permute, plain data
// with no instruction set of its own, so that a model of that layer built
// anywhere permutes by the very same table.
#ifndef ICV_UNIT_INDEX_H
#define ICV_UNIT_INDEX_H

namespace icv::bulk {

namespace {

// Byte indexes into the 128 bytes of two vectors that gather, for each of
// 32 characters, the two bytes of its unit high byte first: [little-endian].
struct UnitIndex {
  alignas(64) unsigned char bytes[2][64];
};

constexpr UnitIndex make_unit_index() {
  UnitIndex t{};
  for (unsigned little = 0; little < 2; ++little) {
    for (unsigned j = 0; j < 32; ++j) {
      t.bytes[little][2 * j] = static_cast<unsigned char>(4 * j + (little != 0 ? 1 : 2));
      t.bytes[little][2 * j + 1] = static_cast<unsigned char>(4 * j + (little != 0 ? 0 : 3));
    }
  }
  return t;
}

constexpr UnitIndex UNIT_INDEX = make_unit_index();

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_UNIT_INDEX_H
