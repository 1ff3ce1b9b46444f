// The search's tests (tests/search_encoder_test.cpp, tests/parallel_search_test.cpp)
// compiled into the page's SIMD128 build and run by Node.js (preset
// web-tests): the SIMD128 look-ahead, split and tries against the portable
// ones, the codes of both paths, and search states moved from one encoder
// to another, as the page's workers move them.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import * as harness from './harness.mjs';

test('the search\u2019s tests pass in the SIMD128 build, the SIMD128 ones run', () => {
  harness.build([['--preset', 'web-tests'], ['--build', '--preset', 'web-tests']]);
  const program = path.join(harness.root, 'build-web-tests', 'web', 'zelk_web_tests.js');
  const result = harness.run(process.execPath, [program, '--gtest_filter=SearchEncoder.*:ParallelSearch.*'], {
    maxBuffer: 1 << 26,
  });
  assert.equal(result.status, 0, result.stdout + result.stderr);
  for (const name of [
    'Simd128AndPortableLookAheadsAgree',
    'Simd128AndPortableSplitsAgree',
    'Simd128AndPortableTriesAgree',
    'Simd128AndPortablePathsWriteTheSameCodes',
  ]) {
    assert.match(result.stdout, new RegExp(`\\[       OK \\] SearchEncoder\\.${name}`));
  }
});
