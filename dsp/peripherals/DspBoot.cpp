/*
 * A state machine fed one word per hdiWriteTX call: it takes a length, then an address, then the
 * program words. Registers r0, r1 and sr are set before loading starts, the program counter only
 * with the last word.
 */
#include "dsp/peripherals/DspBoot.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/peripherals/Peripherals.h"

namespace dsp56k
{
	DspBoot::DspBoot(DSP& dsp) : m_dsp(dsp)
	{
		if (auto* p = dynamic_cast<Peripherals56362*>(dsp.getPeriph(0)))
			p->getHDI08().writePortControlRegister(1u << HDI08::HPCR_HEN);
	}

	bool DspBoot::hdiWriteTX(uint32_t word)
	{
		switch (m_state)
		{
		case State::Length:
			m_length = m_remaining = word;
			m_state = State::Address;
			return false;

		case State::Address:
		{
			m_address = m_nextAddress = word;
			LOG("DSP Boot: " << m_length << " words, initial PC " << HEX(m_address));
			auto& regs = m_dsp.regs();
			// First address past the program, wrapped to 24 bits: 0x100 words at 0x200 give 0x300.
			regs.r[0] = (m_address + m_length) & 0xffffff;
			regs.r[1] = m_address;
			regs.sr &= ~0xffu;
			m_state = State::Loading;
			return false;
		}

		case State::Loading:
		{
			const uint32_t a = m_nextAddress;
			if (a < m_dsp.memory().size(MemArea_P))
			{
				m_dsp.memory().set(MemArea_P, a, word);
				m_dsp.notifyProgramMemWrite(a);
			}
			else
			{
				if (!m_droppedWords)
					LOG("DSP Boot: address " << HEX(a) << " is beyond P memory, dropping the word");
				++m_droppedWords;
			}
			// A dropped word counts as well, so the load still ends after the announced length.
			--m_remaining;
			++m_nextAddress;
			if (m_remaining)
				return false;

			if (m_droppedWords)
				LOG("DSP Boot: " << m_droppedWords << " words beyond P memory were dropped");
			LOG("DSP Boot: finished");
			m_state = State::Finished;
			m_dsp.regs().pc = m_address;
			return true;
		}

		case State::Finished:
			return true;
		}
		return true;
	}
}
