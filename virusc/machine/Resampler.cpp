#include "virusc/machine/Resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <xmmintrin.h>

namespace virusc
{
	namespace
	{
		float horizontalSum(__m128 v)
		{
			const __m128 high = _mm_movehl_ps(v, v);                   // lanes 2, 3
			const __m128 pairs = _mm_add_ps(v, high);                  // 0+2, 1+3
			const __m128 odd = _mm_shuffle_ps(pairs, pairs, 0x55);     // 1+3
			return _mm_cvtss_f32(_mm_add_ss(pairs, odd));
		}
	}

	Resampler::Resampler()
	{
		m_ringSize = 2;
		m_ringMask = 1;
		m_history.assign(2 * m_ringSize, 0.0f);
		reset();
	}

	double Resampler::besselI0(double x)
	{
		double term = 1.0;
		double sum = 1.0;
		for (int i = 2; i <= 118; i += 2)
		{
			const double ratio = x / i;
			term *= ratio * ratio;
			sum += term;
			if (term < sum * 1e-17)
				break;
		}
		return sum;
	}

	void Resampler::setup(double sourceRate, double targetRate, int tapsPerSide, double cutoff, double beta)
	{
		m_sourceRate = sourceRate;
		m_targetRate = targetRate;
		m_step = sourceRate / targetRate;

		// fc: the cutoff in units of the input's Nyquist frequency, taken from
		// the lower of the two rates; downsampling widens the filter in input
		// samples by the same factor so that it keeps tapsPerSide taps per side
		// at the lower rate.
		const double fc = std::min(1.0, targetRate / sourceRate) * 0.5 * cutoff * 2.0;
		m_halfLength = static_cast<int>(std::ceil(tapsPerSide / fc * cutoff));
		m_taps = 2 * m_halfLength;

		const double windowNorm = besselI0(beta);
		const size_t rows = static_cast<size_t>(m_phases) + 1;
		m_coefficients.assign(rows * m_taps, 0.0f);
		std::vector<double> values(m_taps);

		for (size_t r = 0; r < rows; ++r)
		{
			double sum = 0.0;
			for (int j = 0; j < m_taps; ++j)
			{
				const double x = j + static_cast<double>(r) / m_phases - m_halfLength;
				const double m = x / m_halfLength;
				const double window = std::fabs(m) < 1.0 ? besselI0(beta * std::sqrt(1.0 - m * m)) / windowNorm : 0.0;
				double sinc = 1.0;
				if (std::fabs(x * fc) >= 1e-12)
				{
					const double a = std::numbers::pi * x * fc;
					sinc = std::sin(a) / a;
				}
				values[j] = window * sinc * fc;
				sum += values[j];
			}
			float* out = m_coefficients.data() + r * m_taps;
			for (int j = 0; j < m_taps; ++j)
				out[j] = static_cast<float>(values[j] / sum);
		}

		m_ringSize = 1;
		while (m_ringSize < m_taps + 2)
			m_ringSize *= 2;
		m_ringMask = m_ringSize - 1;
		m_history.assign(2 * static_cast<size_t>(m_ringSize), 0.0f);
		reset();
	}

	void Resampler::reset()
	{
		std::fill(m_history.begin(), m_history.end(), 0.0f);
		m_writeCount = m_halfLength;
		m_readPosition = m_halfLength;
		m_fraction = 0.0;
	}

	float Resampler::process()
	{
		const int k = std::min(m_phases - 1, static_cast<int>(m_phases * m_fraction));
		const float* p = row(k);
		const float* q = p + m_taps;

		// The window runs from the oldest sample it needs (index readPosition -
		// halfLength + 1) upwards; coefficient j belongs to window[taps - 1 - j],
		// so each group of four samples is loaded and reversed.
		const int64_t oldest = m_readPosition - m_halfLength + 1;
		const float* window = m_history.data() + (oldest & m_ringMask);

		__m128 accP = _mm_setzero_ps();
		__m128 accQ = _mm_setzero_ps();
		int j = 0;
		for (; j + 4 <= m_taps; j += 4)
		{
			const __m128 four = _mm_loadu_ps(window + (m_taps - 4 - j));
			const __m128 samples = _mm_shuffle_ps(four, four, 0x1B);  // reversed
			accP = _mm_add_ps(accP, _mm_mul_ps(_mm_loadu_ps(p + j), samples));
			accQ = _mm_add_ps(accQ, _mm_mul_ps(_mm_loadu_ps(q + j), samples));
		}
		float dotP = horizontalSum(accP);
		float dotQ = horizontalSum(accQ);
		for (; j < m_taps; ++j)  // taps is even: at most two left
		{
			const float sample = window[m_taps - 1 - j];
			dotP += p[j] * sample;
			dotQ += q[j] * sample;
		}

		const float t = static_cast<float>(m_phases * m_fraction - k);
		const float out = dotP + (dotQ - dotP) * t;

		const double g = m_fraction + m_step;
		const double whole = std::floor(g);
		m_readPosition += static_cast<int64_t>(whole);
		m_fraction = g - whole;
		return out;
	}
}
