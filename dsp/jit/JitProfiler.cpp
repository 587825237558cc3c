#include "dsp/jit/JitProfiler.h"

#include <pthread.h>

namespace dsp56k
{
	bool isProfilerAttached()
	{
		return false;
	}

	void setCurrentThreadName(std::string name)
	{
		constexpr size_t MaxLength = 15;
		if (name.size() > MaxLength)
		{
			// Cut on a character boundary of the UTF-8 text.
			size_t length = MaxLength;
			while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
				--length;
			name.resize(length);
		}
		pthread_setname_np(pthread_self(), name.c_str());
	}
}
