// The order of a step's candidates for select() (search_select.cpp): their
// keys sorted. The portable select() finds that order from ranges of rank,
// which costs some 60 operations and a few mispredicted branches a
// candidate; where the CPU has AVX-512, a sorting network of the keys in
// registers, without a branch, for the usual counts. Each gives the order of
// the keys, which are distinct, so each gives the same survivors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace search_order {

// The most keys that sort_avx512() sorts: sixteen registers of eight.
constexpr std::size_t max_keys = 128;

// Sorts the `count` (1..max_keys) distinct keys at `keys` into ascending
// order; `keys` has room for max_keys, and the entries past `count` may be
// overwritten. Only where cpu_has_avx512().
void sort_avx512(std::uint64_t* keys, std::size_t count);

}  // namespace search_order
