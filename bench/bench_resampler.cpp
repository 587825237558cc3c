// Figures for the resampler between the machine's 46,875 Hz and the host rate:
// what one output sample costs on the audio path at 48 kHz (six output
// resamplers driven the way the machine processor drives them, and the input
// pair), and, for every parameter set the machine processor uses at the usual
// host rates, the filter's passband ripple and the worst alias of a stepped
// sine sweep. It prints figures; it checks nothing.

#include "virusc/machine/Resampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

using virusc::Resampler;

namespace
{
	constexpr double machineRate = 46875.0;

	struct ParameterSet
	{
		const char* role;
		double source;
		double target;
		int tapsPerSide;
		double cutoff;
		double beta;
	};

	// The machine processor's choice for the output side at a host rate.
	ParameterSet outputSet(double hostRate, bool dacModel)
	{
		if (hostRate >= machineRate && dacModel)
			return {"output, DAC model on ", machineRate, hostRate, 25, 1.0, 7.25};
		if (hostRate >= machineRate)
			return {"output, DAC model off", machineRate, hostRate, 24, 0.92, 9.0};
		return {"output, DAC on or off", machineRate, hostRate, 24, 0.92, 9.0};
	}

	ParameterSet inputSet(double hostRate)
	{
		return {"input                ", hostRate, machineRate, 24, 0.92, 9.0};
	}

	void setup(Resampler& r, const ParameterSet& p)
	{
		r.setup(p.source, p.target, p.tapsPerSide, p.cutoff, p.beta);
	}

	// ---- cost on the audio path ----------------------------------------------

	double secondsSince(std::chrono::steady_clock::time_point start)
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}

	void benchmarkCost()
	{
		constexpr double hostRate = 48000.0;
		constexpr int hostSamples = 48000 * 20;  // 20 s of audio per run
		constexpr int runs = 5;

		std::mt19937 rng(1);
		std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
		std::vector<float> signal(1 << 16);
		for (float& x : signal)
			x = noise(rng);
		const size_t mask = signal.size() - 1;

		std::printf("Cost per output sample at %.0f Hz (best of %d runs of %d host samples)\n", hostRate, runs, hostSamples);

		for (bool dac : {true, false})
		{
			const ParameterSet p = outputSet(hostRate, dac);
			Resampler out[6];
			double best = 1e30;
			float sink = 0.0f;
			for (int run = 0; run < runs; ++run)
			{
				for (Resampler& r : out)
					setup(r, p);
				size_t in = 0;
				const auto start = std::chrono::steady_clock::now();
				for (int i = 0; i < hostSamples; ++i)
				{
					// As the audio road does: step the machine while output 0
					// needs input, then read one sample from each.
					while (!out[0].ready())
					{
						const float x = signal[in++ & mask];
						for (int c = 0; c < 6; ++c)
							out[c].push(x);
					}
					for (Resampler& r : out)
						sink += r.process();
				}
				best = std::min(best, secondsSince(start));
			}
			const double perOutput = best / (6.0 * hostSamples) * 1e9;
			std::printf("  %s (taps %3d): %6.1f ns per output sample, %6.1f ns per host sample for six, %.3f %% of one core (sink %g)\n",
				p.role, out[0].taps(), perOutput, perOutput * 6.0, 100.0 * best / (hostSamples / hostRate), static_cast<double>(sink));
		}

		{
			const ParameterSet p = inputSet(hostRate);
			Resampler in[2];
			double best = 1e30;
			int produced = 0;
			float sink = 0.0f;
			for (int run = 0; run < runs; ++run)
			{
				for (Resampler& r : in)
					setup(r, p);
				produced = 0;
				const auto start = std::chrono::steady_clock::now();
				for (int i = 0; i < hostSamples; ++i)
				{
					const float x = signal[static_cast<size_t>(i) & mask];
					in[0].push(x);
					in[1].push(-x);
					while (in[0].ready())
					{
						sink += in[0].process();
						sink += in[1].process();
						++produced;
					}
				}
				best = std::min(best, secondsSince(start));
			}
			const double perOutput = best / (2.0 * produced) * 1e9;
			std::printf("  %s (taps %3d): %6.1f ns per output sample, %6.1f ns per host sample for the pair, %.3f %% of one core (sink %g)\n",
				p.role, in[0].taps(), perOutput, best / hostSamples * 1e9, 100.0 * best / (hostSamples / hostRate),
				static_cast<double>(sink));
		}
		std::printf("\n");
	}

	// ---- frequency response ----------------------------------------------------

	// Runs a sine of amplitude 1 at frequency f (Hz at the source rate) and
	// returns count outputs after the start-up window.
	std::vector<double> toneResponse(const ParameterSet& p, double f, size_t count)
	{
		Resampler r;
		setup(r, p);
		const size_t skip = static_cast<size_t>(4 * r.halfLength() / r.step()) + 16;
		std::vector<double> out;
		out.reserve(count + skip);
		const double w = 2.0 * std::numbers::pi * f / p.source;
		for (int64_t i = 0; out.size() < count + skip; ++i)
		{
			r.push(static_cast<float>(std::sin(w * static_cast<double>(i))));
			while (r.ready() && out.size() < count + skip)
				out.push_back(r.process());
		}
		out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip));
		return out;
	}

	// The gain at f by a least-squares fit of a sine and a cosine at f.
	double gainAt(const ParameterSet& p, double f)
	{
		const auto y = toneResponse(p, f, 8192);
		const double w = 2.0 * std::numbers::pi * f / p.target;
		double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
		for (size_t k = 0; k < y.size(); ++k)
		{
			const double s = std::sin(w * static_cast<double>(k));
			const double c = std::cos(w * static_cast<double>(k));
			ss += s * s;
			sc += s * c;
			cc += c * c;
			ys += y[k] * s;
			yc += y[k] * c;
		}
		const double det = ss * cc - sc * sc;
		return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
	}

	void fft(std::vector<std::complex<double>>& a)
	{
		const size_t n = a.size();
		for (size_t i = 1, j = 0; i < n; ++i)
		{
			size_t bit = n >> 1;
			for (; j & bit; bit >>= 1)
				j ^= bit;
			j ^= bit;
			if (i < j)
				std::swap(a[i], a[j]);
		}
		for (size_t len = 2; len <= n; len <<= 1)
		{
			const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
			for (size_t i = 0; i < n; i += len)
			{
				for (size_t k = 0; k < len / 2; ++k)
				{
					const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
					const std::complex<double> u = a[i + k];
					const std::complex<double> v = a[i + k + len / 2] * w;
					a[i + k] = u + v;
					a[i + k + len / 2] = u - v;
				}
			}
		}
	}

	constexpr size_t fftSize = 16384;
	constexpr int excludedBins = 24;  // around the tone: the analysis window's main lobe and skirt

	const std::vector<double>& analysisWindow()
	{
		static const std::vector<double> window = [] {
			std::vector<double> w(fftSize);
			const double beta = 24.0;
			const double norm = std::cyl_bessel_i(0.0, beta);
			for (size_t i = 0; i < fftSize; ++i)
			{
				const double m = 2.0 * static_cast<double>(i) / (fftSize - 1) - 1.0;
				w[i] = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - m * m))) / norm;
			}
			return w;
		}();
		return window;
	}

	struct Spur
	{
		double level = 0.0;  // linear, relative to the input amplitude
		double frequency = 0.0;
	};

	// The strongest component of y that is not the tone at toneHz (when the
	// tone lies below the output's Nyquist frequency): overall and among those
	// at or below maxHz.
	void strongestSpur(const std::vector<double>& y, double rate, double toneHz, double maxHz, Spur& any, Spur& audible)
	{
		const auto& window = analysisWindow();
		double windowSum = 0.0;
		std::vector<std::complex<double>> a(fftSize);
		for (size_t i = 0; i < fftSize; ++i)
		{
			a[i] = y[i] * window[i];
			windowSum += window[i];
		}
		fft(a);
		const double binHz = rate / fftSize;
		const bool toneInBand = toneHz < rate / 2;
		const double toneBin = toneHz / binHz;
		any = audible = Spur{};
		for (size_t b = 0; b <= fftSize / 2; ++b)
		{
			if (toneInBand && std::fabs(static_cast<double>(b) - toneBin) <= excludedBins)
				continue;
			const double level = 2.0 * std::abs(a[b]) / windowSum;
			const double hz = static_cast<double>(b) * binHz;
			if (level > any.level)
				any = {level, hz};
			if (hz <= maxHz && level > audible.level)
				audible = {level, hz};
		}
	}

	double dB(double linear)
	{
		return 20.0 * std::log10(std::max(linear, 1e-20));
	}

	void measureSet(const ParameterSet& p)
	{
		Resampler r;
		setup(r, p);
		const double lowerNyquist = std::min(p.source, p.target) / 2;
		const double edge = std::min(20000.0, 0.95 * lowerNyquist);

		// Passband: gain from 20 Hz to the edge in 100 Hz steps, and the edge.
		double minDb = 1e9, maxDb = -1e9, minAt = 0, maxAt = 0;
		std::vector<double> frequencies{20.0};
		for (double f = 100.0; f < edge; f += 100.0)
			frequencies.push_back(f);
		frequencies.push_back(edge);
		for (double f : frequencies)
		{
			const double g = dB(gainAt(p, f));
			if (g < minDb)
				minDb = g, minAt = f;
			if (g > maxDb)
				maxDb = g, maxAt = f;
		}
		// Where the response first falls 0.1 dB below its DC gain (100 Hz steps).
		double tenthDbAt = lowerNyquist;
		for (double f = 100.0; f < lowerNyquist; f += 100.0)
		{
			if (dB(gainAt(p, f)) < -0.1)
			{
				tenthDbAt = f;
				break;
			}
		}

		// Stepped sine sweep over the whole source band.
		Spur worst, worstAudible;
		double worstTone = 0, worstAudibleTone = 0;
		constexpr int tones = 300;
		for (int i = 0; i < tones; ++i)
		{
			const double f = (i + 0.5) * (p.source / 2) / tones;
			const auto y = toneResponse(p, f, fftSize);
			Spur any, audible;
			strongestSpur(y, p.target, f, 20000.0, any, audible);
			if (any.level > worst.level)
				worst = any, worstTone = f;
			if (audible.level > worstAudible.level)
				worstAudible = audible, worstAudibleTone = f;
		}

		std::printf("  %6.0f -> %6.0f  %s  n %2d cutoff %.2f beta %.2f | half %3d taps %3d ring %3d | "
					"ripple to %5.0f Hz: %.4f dB (min %+.4f dB at %5.0f, max %+.4f dB at %5.0f), -0.1 dB from %5.0f Hz | "
					"worst alias %6.1f dB (tone %5.0f -> %5.0f Hz), at or below 20 kHz %6.1f dB (tone %5.0f -> %5.0f Hz)\n",
			p.source, p.target, p.role, p.tapsPerSide, p.cutoff, p.beta, r.halfLength(), r.taps(), r.ringSize(), edge,
			maxDb - minDb, minDb, minAt, maxDb, maxAt, tenthDbAt, dB(worst.level), worstTone, worst.frequency, dB(worstAudible.level),
			worstAudibleTone, worstAudible.frequency);
		std::fflush(stdout);
	}

	void analysisFloor()
	{
		// A pure double-precision sine through the analysis alone: the lowest
		// spur level the sweep can see.
		std::vector<double> y(fftSize);
		const double f = 1234.5;
		for (size_t i = 0; i < fftSize; ++i)
			y[i] = std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / 48000.0);
		Spur any, audible;
		strongestSpur(y, 48000.0, f, 20000.0, any, audible);
		std::printf("Analysis floor (pure sine, Kaiser-windowed FFT of %zu points, +-%d bins around the tone excluded): %.1f dB\n\n",
			fftSize, excludedBins, dB(any.level));
	}
}

int main()
{
	benchmarkCost();
	analysisFloor();

	std::printf("Filter figures per parameter set (gain and alias levels relative to the input sine's amplitude;\n"
				"ripple = max - min gain from 20 Hz to the edge (20 kHz, or 0.95 x the lower Nyquist frequency if that is lower);\n"
				"the sweep steps 300 tones over the source band; \"alias\" is the strongest output component other than the tone)\n");
	for (double host : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 22050.0})
	{
		measureSet(outputSet(host, true));
		if (host >= machineRate)
			measureSet(outputSet(host, false));
		measureSet(inputSet(host));
	}
	return 0;
}
