// The resampler with the parameter sets the machine processor uses: the output
// side (46,875 Hz to the host rate, with and without the DAC model) and the
// input side (host rate to 46,875 Hz) at the usual host rates. Its table is
// checked against a second computation built on the standard library's Bessel
// function, its outputs against a direct evaluation in double precision.

#include "virusc/machine/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using virusc::Resampler;

namespace
{
	constexpr double machineRate = 46875.0;

	struct ResamplerCase
	{
		const char* name;
		double source;
		double target;
		int tapsPerSide;
		double cutoff;
		double beta;
		// What the table layout comes to for these parameters.
		int halfLength;
		int taps;
		int ringSize;
	};

	void PrintTo(const ResamplerCase& c, std::ostream* out) { *out << c.name; }

	// Output side: 25 / 1.0 / 7.25 with the DAC model at host rates from
	// 46,875 Hz up, 24 / 0.92 / 9.0 otherwise; input side always 24 / 0.92 / 9.0.
	const std::vector<ResamplerCase>& resamplerCases()
	{
		static const std::vector<ResamplerCase> cases = {
			{"Out44100", machineRate, 44100, 24, 0.92, 9.0, 26, 52, 64},
			{"In44100", 44100, machineRate, 24, 0.92, 9.0, 24, 48, 64},
			{"Out48000Dac", machineRate, 48000, 25, 1.0, 7.25, 25, 50, 64},
			{"Out48000NoDac", machineRate, 48000, 24, 0.92, 9.0, 24, 48, 64},
			{"In48000", 48000, machineRate, 24, 0.92, 9.0, 25, 50, 64},
			{"Out88200Dac", machineRate, 88200, 25, 1.0, 7.25, 25, 50, 64},
			{"Out88200NoDac", machineRate, 88200, 24, 0.92, 9.0, 24, 48, 64},
			{"In88200", 88200, machineRate, 24, 0.92, 9.0, 46, 92, 128},
			{"Out96000Dac", machineRate, 96000, 25, 1.0, 7.25, 25, 50, 64},
			{"Out96000NoDac", machineRate, 96000, 24, 0.92, 9.0, 24, 48, 64},
			{"In96000", 96000, machineRate, 24, 0.92, 9.0, 50, 100, 128},
			{"Out192000Dac", machineRate, 192000, 25, 1.0, 7.25, 25, 50, 64},
			{"Out192000NoDac", machineRate, 192000, 24, 0.92, 9.0, 24, 48, 64},
			{"In192000", 192000, machineRate, 24, 0.92, 9.0, 99, 198, 256},
			{"Out22050", machineRate, 22050, 24, 0.92, 9.0, 52, 104, 128},
			{"In22050", 22050, machineRate, 24, 0.92, 9.0, 24, 48, 64},
			// 64 taps need a ring of 128: the ring holds taps + 2 samples at least.
			{"EqualRates64Taps", machineRate, machineRate, 32, 1.0, 7.25, 32, 64, 128},
		};
		return cases;
	}

	void setup(Resampler& r, const ResamplerCase& c)
	{
		r.setup(c.source, c.target, c.tapsPerSide, c.cutoff, c.beta);
	}

	// What process() must return next, evaluated in double from the input
	// pushed so far (input[i] is the i-th sample pushed; the samples before the
	// first count as zero).
	double directOutput(const Resampler& r, const std::vector<float>& input)
	{
		const int k = std::min(r.phases() - 1, static_cast<int>(r.phases() * r.fraction()));
		double dotP = 0.0;
		double dotQ = 0.0;
		for (int j = 0; j < r.taps(); ++j)
		{
			// Coefficient j applies to sample index readPosition + halfLength - j;
			// the first pushed sample has index halfLength.
			const int64_t i = r.readPosition() - j;
			const double x = (i >= 0 && i < static_cast<int64_t>(input.size())) ? input[static_cast<size_t>(i)] : 0.0;
			dotP += r.row(k)[j] * x;
			dotQ += r.row(k + 1)[j] * x;
		}
		const double t = r.phases() * r.fraction() - k;
		return dotP + (dotQ - dotP) * t;
	}

	// Feeds input through the resampler the way the machine processor drives
	// it and collects every output.
	std::vector<float> run(Resampler& r, const std::vector<float>& input)
	{
		std::vector<float> out;
		for (float x : input)
		{
			r.push(x);
			while (r.ready())
				out.push_back(r.process());
		}
		return out;
	}

	std::vector<float> sine(double frequency, double rate, double amplitude, size_t count)
	{
		std::vector<float> v(count);
		for (size_t i = 0; i < count; ++i)
			v[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
		return v;
	}

	class ResamplerSets : public ::testing::TestWithParam<ResamplerCase>
	{
	};
}

TEST_P(ResamplerSets, TableLayout)
{
	const ResamplerCase& c = GetParam();
	Resampler r;
	setup(r, c);
	EXPECT_EQ(r.halfLength(), c.halfLength);
	EXPECT_EQ(r.taps(), c.taps);
	EXPECT_EQ(r.ringSize(), c.ringSize);
	EXPECT_EQ(r.phases(), 256);
	EXPECT_DOUBLE_EQ(r.step(), c.source / c.target);
	EXPECT_EQ(r.writeCount(), c.halfLength);
	EXPECT_EQ(r.readPosition(), c.halfLength);
	EXPECT_EQ(r.fraction(), 0.0);
}

TEST_P(ResamplerSets, EveryRowSumsToOneAndMatchesTheKaiserSincFilter)
{
	const ResamplerCase& c = GetParam();
	Resampler r;
	setup(r, c);

	const double fc = std::min(1.0, c.target / c.source) * c.cutoff;
	const int half = r.halfLength();
	const double norm = std::cyl_bessel_i(0.0, c.beta);
	std::vector<double> expected(static_cast<size_t>(r.taps()));

	double worstSum = 0.0;
	double worstCoefficient = 0.0;
	for (int row = 0; row <= r.phases(); ++row)
	{
		double sum = 0.0;
		double expectedSum = 0.0;
		for (int j = 0; j < r.taps(); ++j)
		{
			const double x = j + row / 256.0 - half;
			const double m = x / half;
			const double window = std::fabs(m) < 1.0 ? std::cyl_bessel_i(0.0, c.beta * std::sqrt(1.0 - m * m)) / norm : 0.0;
			const double a = std::numbers::pi * x * fc;
			expected[static_cast<size_t>(j)] = window * fc * (x == 0.0 ? 1.0 : std::sin(a) / a);
			expectedSum += expected[static_cast<size_t>(j)];
			sum += r.row(row)[j];
		}
		worstSum = std::max(worstSum, std::fabs(sum - 1.0));
		for (int j = 0; j < r.taps(); ++j)
			worstCoefficient = std::max(worstCoefficient, std::fabs(r.row(row)[j] - expected[static_cast<size_t>(j)] / expectedSum));
	}
	EXPECT_LT(worstSum, 1e-6);
	EXPECT_LT(worstCoefficient, 1e-7);
}

TEST_P(ResamplerSets, ConstantInputGivesConstantOutputAfterTheFirstWindow)
{
	const ResamplerCase& c = GetParam();
	Resampler r;
	setup(r, c);
	constexpr float level = 0.75f;
	const int half = r.halfLength();

	int checked = 0;
	float worst = 0.0f;
	while (checked < 2000)
	{
		r.push(level);
		while (r.ready())
		{
			// The window's oldest sample is readPosition - halfLength + 1; the
			// first real sample has index halfLength.
			const bool windowFull = r.readPosition() - half + 1 >= half;
			const float y = r.process();
			if (windowFull)
			{
				worst = std::max(worst, std::fabs(y - level));
				++checked;
			}
		}
	}
	EXPECT_LT(worst, 1e-6f * level);
}

TEST_P(ResamplerSets, OneKilohertzSineKeepsAmplitudeAndPhase)
{
	const ResamplerCase& c = GetParam();
	Resampler r;
	setup(r, c);
	constexpr double amplitude = 0.5;
	const auto input = sine(1000.0, c.source, amplitude, static_cast<size_t>(c.source * 0.2));
	const auto out = run(r, input);

	// Output k lies at input time k x step, so it should be the same sine at
	// the target rate; fit a sin + b cos past the start-up window.
	const size_t first = static_cast<size_t>(2 * r.halfLength() / r.step()) + 1;
	ASSERT_GT(out.size(), first + 2000);
	const double w = 2.0 * std::numbers::pi * 1000.0 / c.target;
	double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, worstError = 0;
	for (size_t k = first; k < out.size(); ++k)
	{
		const double s = std::sin(w * static_cast<double>(k));
		const double co = std::cos(w * static_cast<double>(k));
		ss += s * s;
		sc += s * co;
		cc += co * co;
		ys += out[k] * s;
		yc += out[k] * co;
		worstError = std::max(worstError, std::fabs(out[k] - amplitude * s));
	}
	const double det = ss * cc - sc * sc;
	const double a = (ys * cc - yc * sc) / det;
	const double b = (yc * ss - ys * sc) / det;
	const double gainDb = 20.0 * std::log10(std::hypot(a, b) / amplitude);
	EXPECT_LT(std::fabs(gainDb), 0.1) << "gain " << gainDb << " dB";
	EXPECT_LT(worstError, 1e-3 * amplitude);
}

TEST_P(ResamplerSets, OutputsMatchDirectEvaluationAcrossTheRing)
{
	const ResamplerCase& c = GetParam();
	Resampler r;
	setup(r, c);
	std::mt19937 rng(12345);
	std::uniform_real_distribution<float> noise(-1.0f, 1.0f);

	std::vector<float> input;
	int outputs = 0;
	double worst = 0.0;
	for (int i = 0; i < 10 * r.ringSize(); ++i)
	{
		input.push_back(noise(rng));
		r.push(input.back());
		while (r.ready())
		{
			const double expected = directOutput(r, input);
			worst = std::max(worst, std::fabs(r.process() - expected));
			++outputs;
		}
	}
	EXPECT_GT(outputs, 4 * r.ringSize() / r.step());
	EXPECT_LT(worst, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(HostRates, ResamplerSets, ::testing::ValuesIn(resamplerCases()),
	[](const ::testing::TestParamInfo<ResamplerCase>& param) { return std::string(param.param.name); });

TEST(Resampler, ReadyAfterHalfLengthPlusOnePushesWhenFreshAndAfterReset)
{
	Resampler r;
	r.setup(machineRate, 48000, 24, 0.92, 9.0);
	for (int round = 0; round < 2; ++round)
	{
		SCOPED_TRACE(round == 0 ? "fresh" : "after reset");
		for (int i = 0; i < r.halfLength(); ++i)
		{
			EXPECT_FALSE(r.ready());
			r.push(1.0f);
		}
		EXPECT_FALSE(r.ready());
		r.push(1.0f);
		EXPECT_TRUE(r.ready());
		for (int i = 0; i < 100; ++i)
		{
			r.push(1.0f);
			while (r.ready())
				r.process();
		}
		r.reset();
		EXPECT_EQ(r.writeCount(), r.halfLength());
		EXPECT_EQ(r.readPosition(), r.halfLength());
		EXPECT_EQ(r.fraction(), 0.0);
	}
	// The history was cleared too: the first output after the reset sees only
	// the new sample and the zeros before it.
	for (int i = 0; i <= r.halfLength(); ++i)
		r.push(i == 0 ? 1.0f : 0.0f);
	EXPECT_NEAR(r.process(), r.row(0)[r.halfLength()], 1e-7);
}

TEST(Resampler, EqualRatesApplyRowZeroAndAdvanceOneSamplePerOutput)
{
	Resampler r;
	r.setup(machineRate, machineRate, 24, 0.92, 9.0);
	ASSERT_EQ(r.step(), 1.0);
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
	std::vector<float> input;
	int64_t expectedPosition = r.readPosition();
	for (int i = 0; i < 500; ++i)
	{
		input.push_back(noise(rng));
		r.push(input.back());
		if (!r.ready())
			continue;
		ASSERT_EQ(r.fraction(), 0.0);
		ASSERT_EQ(r.readPosition(), expectedPosition);
		double rowZero = 0.0;
		for (int j = 0; j < r.taps(); ++j)
		{
			const int64_t index = r.readPosition() - j;
			rowZero += r.row(0)[j] * (index >= 0 ? input[static_cast<size_t>(index)] : 0.0f);
		}
		EXPECT_NEAR(r.process(), rowZero, 1e-5);
		EXPECT_FALSE(r.ready());
		++expectedPosition;
	}
	EXPECT_EQ(r.readPosition(), static_cast<int64_t>(input.size()));
}

TEST(Resampler, FullBandUpsamplingRowZeroIsTheCentreSample)
{
	// Cutoff 1.0 upsampling puts every sinc zero on a sample, so fraction 0
	// reproduces the input sample itself.
	Resampler r;
	r.setup(machineRate, 96000, 25, 1.0, 7.25);
	for (int j = 0; j < r.taps(); ++j)
		EXPECT_NEAR(r.row(0)[j], j == r.halfLength() ? 1.0f : 0.0f, 1e-7) << "tap " << j;
}

TEST(Resampler, UnconfiguredResamplerPassesSilenceOneForOne)
{
	Resampler r;
	for (int i = 0; i < 10; ++i)
	{
		EXPECT_FALSE(r.ready());
		r.push(1.0f);
		ASSERT_TRUE(r.ready());
		EXPECT_EQ(r.process(), 0.0f);
	}
	EXPECT_FALSE(r.ready());
}

TEST(Resampler, BesselSeriesMatchesTheStandardLibrary)
{
	for (double x : {0.0, 0.5, 1.0, 3.0, 7.25, 9.0, 20.0, 40.0})
		EXPECT_NEAR(Resampler::besselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-14) << "x = " << x;
}
