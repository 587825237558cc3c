#pragma once
// One channel of sample-rate conversion between the machine's 46,875 Hz and the
// host's rate, in either direction. It is a polyphase windowed-sinc
// interpolator: a table of Kaiser-windowed sinc filters for 256 fractional
// positions (plus the closing one), linearly interpolated between the two
// nearest positions, reading a history ring that holds every sample twice so
// that a filter window is always one contiguous run of memory.
//
// The machine processor owns eight: six for its three stereo outputs (machine
// rate to host rate) and two for the stereo input (host rate to machine rate).
// setup() builds the table and allocates, so it belongs in prepareToPlay; push,
// ready and process run per sample on the audio thread and never allocate.
//
// Until the first setup() the resampler passes silence, one output per input.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace virusc
{
	class Resampler
	{
	public:
		Resampler();

		// Builds the filter table for converting sourceRate to targetRate with
		// tapsPerSide taps on each side of the centre at the lower of the two
		// rates, the cutoff relative to that rate's Nyquist frequency and the
		// Kaiser window's beta; then clears the history as reset() does. Both
		// rates must be positive, tapsPerSide and cutoff above zero.
		void setup(double sourceRate, double targetRate, int tapsPerSide, double cutoff, double beta);

		// Clears the history; the first halfLength() samples count as written
		// (zeros), so halfLength() + 1 pushes make the first output ready.
		void reset();

		void push(float x)
		{
			const int slot = static_cast<int>(m_writeCount & m_ringMask);
			m_history[slot] = x;
			m_history[slot + m_ringSize] = x;
			++m_writeCount;
		}

		// The newest sample the next output needs has been written.
		bool ready() const { return m_writeCount > m_halfLength + m_readPosition; }

		// One output sample; call only when ready().
		float process();

		double sourceRate() const { return m_sourceRate; }
		double targetRate() const { return m_targetRate; }
		double step() const { return m_step; }
		int halfLength() const { return m_halfLength; }
		int taps() const { return m_taps; }
		int phases() const { return m_phases; }
		int ringSize() const { return m_ringSize; }
		int64_t writeCount() const { return m_writeCount; }
		int64_t readPosition() const { return m_readPosition; }
		double fraction() const { return m_fraction; }

		// Row r (0..phases()) is the filter for the fractional position
		// r / phases(); its coefficient j applies to the input sample
		// readPosition() + halfLength() - j.
		const float* row(int r) const { return m_coefficients.data() + static_cast<std::size_t>(r) * m_taps; }

		// The Kaiser window's zeroth-order modified Bessel function, by its
		// power series.
		static double besselI0(double x);

	private:
		double m_sourceRate = 1.0;
		double m_targetRate = 1.0;
		double m_step = 1.0;
		int m_halfLength = 0;
		int m_taps = 0;
		int m_phases = 256;
		std::vector<float> m_coefficients;
		std::vector<float> m_history;
		int m_ringSize = 0;
		int m_ringMask = 0;
		int64_t m_writeCount = 0;
		int64_t m_readPosition = 0;
		double m_fraction = 0.0;
	};
}
