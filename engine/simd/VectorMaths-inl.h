// The vector maths the voice and reverb kernels share: a sine and a small 2^x fitted to what the
// kernels need, the phase increment of an oscillator and its wrap thresholds, and the sums of rows.
// Compiled into each per-target part of a kernel: include it after <hwy/highway.h> in a file
// that Highway's foreach_target compiles once per instruction set (the include guard toggles
// with HWY_TARGET_TOGGLE, so each pass gets its own copy in its own namespace).

#if defined(TINDRAL_ENGINE_SIMD_VECTOR_MATHS_INL_H_) == defined(HWY_TARGET_TOGGLE)
 #ifdef TINDRAL_ENGINE_SIMD_VECTOR_MATHS_INL_H_
  #undef TINDRAL_ENGINE_SIMD_VECTOR_MATHS_INL_H_
 #else
  #define TINDRAL_ENGINE_SIMD_VECTOR_MATHS_INL_H_
 #endif

 #include <hwy/highway.h>

 #include <algorithm>
 #include <cstddef>
 #include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace VectorMaths::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** sin(2π·x) for |x| <= 0.5: folded to |x| <= 0.25 (sin(π − a) = sin a), then an odd
    polynomial of degree 9 fitted on Chebyshev nodes, whose error there is below 1e-8 before
    rounding. */
template <class D, class V = hn::Vec<D>>
HWY_INLINE V SinTwoPiCentred (D d, V x)
{
    const V magnitude = hn::Abs (x);
    const V folded = hn::CopySign (hn::Min (magnitude, hn::Sub (hn::Set (d, 0.5f), magnitude)), x);
    const V x2 = hn::Mul (folded, folded);

    V p = hn::Set (d, 39.7598270855719f);
    p = hn::MulAdd (p, x2, hn::Set (d, -76.58117264428098f));
    p = hn::MulAdd (p, x2, hn::Set (d, 81.60247636892414f));
    p = hn::MulAdd (p, x2, hn::Set (d, -41.34168061334649f));
    p = hn::MulAdd (p, x2, hn::Set (d, 6.283185280154406f));
    return hn::Mul (p, folded);
}

/** sin(2π·phase) for a phase in [0, 1): sin(2π(p − 0.5) + π) = −sin(2π(p − 0.5)). */
template <class D, class V = hn::Vec<D>>
HWY_INLINE V SinTwoPiPhase (D d, V phase)
{
    return hn::Neg (SinTwoPiCentred (d, hn::Sub (phase, hn::Set (d, 0.5f))));
}

/** sin(2π·x) for any finite x. */
template <class D, class V = hn::Vec<D>>
HWY_INLINE V SinTwoPiAny (D d, V x)
{
    return SinTwoPiPhase (d, hn::Sub (x, hn::Floor (x)));
}

/** cos(π·q) for q in [0, 1] = sin(2π(0.25 − q/2)), whose argument needs no folding. */
template <class D, class V = hn::Vec<D>>
HWY_INLINE V CosPi (D d, V q)
{
    return SinTwoPiCentred (d, hn::NegMulAdd (q, hn::Set (d, 0.5f), hn::Set (d, 0.25f)));
}

/** 2^x for a few cents (|x| <= 1/16, clamped there): its Taylor polynomial of degree 4, whose
    relative error there is below 2e-9 before rounding. */
template <class D, class V = hn::Vec<D>>
HWY_INLINE V Exp2Small (D d, V x)
{
    const V limit = hn::Set (d, 1.0f / 16.0f);
    x = hn::Min (hn::Max (x, hn::Neg (limit)), limit);

    V p = hn::Set (d, 9.618129107628477e-03f);
    p = hn::MulAdd (p, x, hn::Set (d, 5.5504108664821576e-02f));
    p = hn::MulAdd (p, x, hn::Set (d, 2.402265069591007e-01f));
    p = hn::MulAdd (p, x, hn::Set (d, 6.931471805599453e-01f));
    return hn::MulAdd (p, x, hn::Set (d, 1.0f));
}

/** The phase after an increment: sum − 1 where `wraps` is set, the sum elsewhere (exactly sum − 0).
    On AVX-512 one masked subtract, so that the chain from one sample's phase to the next
    waits for the mask only at the subtract, not for a 1 or 0 made from it first. */
template <class D, class V = hn::Vec<D>, class M = hn::Mask<D>>
HWY_INLINE V TakeOneWhere (D d, M wraps, V sum)
{
 #if HWY_TARGET <= HWY_AVX3
    if constexpr (std::is_same_v<V, hn::Vec256<float>>)
        return V { _mm256_mask_sub_ps (sum.raw, wraps.raw, sum.raw, _mm256_set1_ps (1.0f)) };
    else if constexpr (std::is_same_v<V, hn::Vec512<float>>)
        return V { _mm512_mask_sub_ps (sum.raw, wraps.raw, sum.raw, _mm512_set1_ps (1.0f)) };
    else
 #endif
        return hn::Sub (sum, hn::IfThenElseZero (wraps, hn::Set (d, 1.0f)));
}

/** The smallest phase p for which p + increment, rounded, reaches the target, where the target less
    the increment, rounded, lies within `reach` floats of it. */
template <int reach, class D, class V = hn::Vec<D>>
HWY_INLINE V PhaseWhoseSumReaches (D d, V phaseIncrement, V target)
{
    const hn::RebindToSigned<D> di;
    V from = hn::Sub (target, phaseIncrement);
    for (int k = 0; k < reach; ++k)
    {
        const V below = hn::BitCast (d, hn::Sub (hn::BitCast (di, from), hn::Set (di, 1)));
        from = hn::IfThenElse (hn::Ge (hn::Add (below, phaseIncrement), target), below, from);
    }
    for (int k = 0; k < reach; ++k)
    {
        const V above = hn::BitCast (d, hn::Add (hn::BitCast (di, from), hn::Set (di, 1)));
        from = hn::IfThenElse (hn::Lt (hn::Add (from, phaseIncrement), target), above, from);
    }
    return from;
}

/** For increments s in [0, 1/2], the smallest phase p in [0, 1) for which p + s, rounded, reaches
    1: the phases from which an increment wraps. 1 − s rounded lies within two floats of it. */
template <class D, class V = hn::Vec<D>>
HWY_INLINE V WrapThreshold (D d, V phaseIncrement)
{
    return PhaseWhoseSumReaches<2> (d, phaseIncrement, hn::Set (d, 1.0f));
}

/** The wrap threshold and the look-ahead threshold of increments s in [0, 1/5): from
    the look-ahead threshold up to the wrap threshold, the sample after next wraps (a wrapping
    sample lands below the increment, far below both). Both targets lie in (3/4, 1] and both
    differences in (1/2, 1), where floats lie as densely as the sums just below the targets:
    each difference rounded is within a float of its answer. */
template <class D, class V = hn::Vec<D>>
HWY_INLINE void LookAheadThresholds (D d, V phaseIncrement, V& wrapFrom, V& wrapAhead)
{
    wrapFrom = PhaseWhoseSumReaches<1> (d, phaseIncrement, hn::Set (d, 1.0f));
    wrapAhead = PhaseWhoseSumReaches<1> (d, phaseIncrement, wrapFrom);
}

/** 1 where from <= phase < to, 0 elsewhere. Compared into vector lanes where the target has
    such compares: on AVX-512 a compare into a mask register and its use take longer. */
template <class D, class V = hn::Vec<D>>
HWY_INLINE V OneWhereWithin (D d, V phase, V from, V to)
{
 #if HWY_TARGET <= HWY_AVX2
    if constexpr (std::is_same_v<V, hn::Vec256<float>>)
        return V { _mm256_and_ps (_mm256_and_ps (_mm256_cmp_ps (phase.raw, from.raw, _CMP_GE_OQ), _mm256_cmp_ps (phase.raw, to.raw, _CMP_LT_OQ)),
                                  _mm256_set1_ps (1.0f)) };
    else
 #endif
        return hn::IfThenElseZero (hn::And (hn::Ge (phase, from), hn::Lt (phase, to)), hn::Set (d, 1.0f));
}

/** The sums of as many consecutive rows as the vector has lanes, one row's sum per lane in
    row order: a tree of pairwise sums, each step halving the rows, instead of one horizontal
    sum per row. */
template <class D, class V = hn::Vec<D>>
HWY_INLINE V SumRows (D d, const float* rows)
{
    constexpr size_t maxLanes = 16;
    static_assert (HWY_LANES (float) <= maxLanes, "no target is wider than 512 bits");
    const size_t lanes = hn::Lanes (d);

    V partial[maxLanes];
    for (size_t r = 0; r < lanes; ++r)
        partial[r] = hn::Load (d, rows + r * lanes);

 #if HWY_TARGET != HWY_SCALAR
    // Each step adds neighbouring lanes: the lower half of the result holds the pair sums of
    // one vector, the upper half those of the next.
    for (size_t count = lanes; count > 1; count /= 2)
        for (size_t k = 0; k < count / 2; ++k)
            partial[k] = hn::Add (hn::ConcatEven (d, partial[2 * k + 1], partial[2 * k]),
                                  hn::ConcatOdd (d, partial[2 * k + 1], partial[2 * k]));
 #endif
    return partial[0];
}

/** The value as it is, hidden from the compiler: a product passed through here is rounded on
    its own, never fused with the sum that follows into a multiply-add. */
template <typename T>
HWY_INLINE T RoundedAlone (T x)
{
    // clang-format off
    asm ("" : "+v"(x));
    // clang-format on
    return x;
}

/** Applies a function of (tag, vector) to `count` values, the tail through a padded vector. */
template <typename Function>
HWY_INLINE void ForEachValue (const float* input, float* output, int count, Function&& function)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes (d);
    int i = 0;
    for (; i + lanes <= count; i += lanes)
        hn::StoreU (function (d, hn::LoadU (d, input + i)), d, output + i);

    if (i < count)
    {
        alignas (64) float in[HWY_LANES (float)] {}, out[HWY_LANES (float)] {};
        std::copy (input + i, input + count, in);
        hn::StoreU (function (d, hn::LoadU (d, in)), d, out);
        std::copy (out, out + (count - i), output + i);
    }
}
} // namespace VectorMaths::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
