// RANMAR (Marsaglia-Zaman) random numbers in single precision. One generator
// belongs to one thread; a render repeats exactly for a given seed.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

// Largest value of a seed after its split into the four generator seeds.
constexpr uint32_t prand_seed_range = 953118088u;

struct prand_ctx {
    int32_t i97, j97;
    float c, cd;
    // u[0] holds the modulus cm, u[1..97] the lagged table.
    float u[98];

    // Seeds the table from the four RANMAR seeds i, j (2..178), k (1..178), l (0..168).
    void init(int i, int j, int k, int l);
    // Splits a seed into the four RANMAR seeds and seeds the table with them.
    void initSplit(uint32_t seed);
    // Seeds from the split of seed, draws once, and seeds again from the draw, so that
    // neighbouring seeds start far apart in the sequence space.
    void initSpread(uint32_t seed);
    // Starts a stream of its own for a key (a pixel, a sample, a photon batch): the table is
    // filled with independent 24-bit numbers hashed from the key, a few hundred instructions
    // where the four-seed start costs over a hundred thousand. Neighbouring keys give unrelated
    // streams; the same key gives the same stream on any thread.
    void seedStream(uint32_t key);
    // seedStream at the next draw rather than now: a stream that is never drawn from (a pixel
    // whose shading needs no random numbers) costs two stores.
    void deferSeed(uint32_t key) {
        i97 = 0;
        j97 = static_cast<int32_t>(key);
    }

private:
    // The carries and lag indices every freshly filled table starts from.
    void startLags();
};

// The same on the first lanes of a vector (the other lanes are not read): the draw keeps its values
// in vector registers from one step to the next, which spares it moving each into every lane.
inline __m128 addWhenNegative(__m128 v, __m128 add) {
    __m128 negative = _mm_cmplt_ss(v, _mm_setzero_ps());
    __m128 sum = _mm_add_ss(v, add);
    return _mm_or_ps(_mm_and_ps(negative, sum), _mm_andnot_ps(negative, v));
}

// x + add where x is negative, x itself otherwise, picked by a mask rather than a branch: whether
// a difference of two draws is negative is a coin toss, which a branch guesses wrong half the
// time. Both values are computed and one is kept whole, so the result has the branch's bits.
inline float addWhenNegative(float x, float add) {
    return _mm_cvtss_f32(addWhenNegative(_mm_set_ss(x), _mm_set_ss(add)));
}

// x + add where x is negative, for the values of a draw: add is added to x, or +0 is. The two differ
// from the selection above only for x = -0, which a draw never holds: its table and carries start
// as numbers from 0 up and stay differences of such numbers, and a difference of two numbers from
// +0 up is never -0. Three operations where the selection takes five, three times a draw.
inline __m128 addWhenNegativeDraw(__m128 x, __m128 add) {
    return _mm_add_ss(x, _mm_and_ps(_mm_cmplt_ss(x, _mm_setzero_ps()), add));
}

// The next number in [0, 1). Inline: area lights and samplers draw several numbers for every
// shading point, and the call cost as much as the draw.
inline float rand(prand_ctx* ctx) {
    if (ctx->i97 == 0) ctx->seedStream(static_cast<uint32_t>(ctx->j97)); // a deferred seed
    __m128 const one = _mm_set_ss(1.0f);
    __m128 uni =
        addWhenNegativeDraw(_mm_sub_ss(_mm_load_ss(&ctx->u[ctx->i97]), _mm_load_ss(&ctx->u[ctx->j97])), one);
    _mm_store_ss(&ctx->u[ctx->i97], uni);
    if (--ctx->i97 == 0) ctx->i97 = 97;
    if (--ctx->j97 == 0) ctx->j97 = 97;
    __m128 c =
        addWhenNegativeDraw(_mm_sub_ss(_mm_load_ss(&ctx->c), _mm_load_ss(&ctx->cd)), _mm_load_ss(&ctx->u[0]));
    _mm_store_ss(&ctx->c, c);
    return _mm_cvtss_f32(addWhenNegativeDraw(_mm_sub_ss(uni, c), one));
}
