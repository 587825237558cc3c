// asmjit's three diagnostic hooks, defined by this project.
//
// Debian ships asmjit only as a static archive, and the archive member that
// normally defines these (globals.cpp.o) is not position-independent. Defining
// them here means the linker never pulls that member in, so the same archive
// links into the standalone program and into the plug-in's shared object.
// The texts are this project's own; asmjit only needs a printable string per
// error code.

#include <asmjit/core.h>

#include <cstdio>
#include <cstdlib>

// Gives asmjit its error texts, its debug output and its assertion exit. The three functions share
// no state and do not call one another; asmjit's own code and inline headers reach them by name.
// Their names, parameters and noexcept must therefore match the declarations in asmjit/core.h, and
// the namespace macros place them in the same namespace as those declarations. Of the three, only
// the assertion hook ends the process; the other two return to the caller.
ASMJIT_BEGIN_NAMESPACE

	namespace DebugUtils
	{
		// Hands out pointers to string literals, so the result stays valid for the whole run and
		// must not be freed or written to. Nothing is allocated, which lets the lookup work even
		// while reporting kErrorOutOfMemory.
		const char* errorAsString(Error err) noexcept
		{
			// Matching by enumerator name keeps each text tied to its code whatever number asmjit
			// gives it, which a table indexed by number would not. An enumerator the installed
			// asmjit does not have stops the build here.
			switch (err)
			{
			// Success has a text too, so a caller can print a result without testing it first.
			case kErrorOk: return "Ok";
			case kErrorOutOfMemory: return "Out of memory";
			case kErrorInvalidArgument: return "Invalid argument";
			case kErrorInvalidState: return "Invalid state";
			case kErrorInvalidArch: return "Invalid architecture";
			case kErrorNotInitialized: return "Not initialized";
			case kErrorAlreadyInitialized: return "Already initialized";
			case kErrorFeatureNotEnabled: return "Feature not enabled";
			case kErrorTooManyHandles: return "Too many handles";
			case kErrorTooLarge: return "Too large";
			case kErrorNoCodeGenerated: return "No code generated";
			case kErrorInvalidDirective: return "Invalid directive";
			case kErrorInvalidLabel: return "Invalid label";
			case kErrorTooManyLabels: return "Too many labels";
			case kErrorLabelAlreadyBound: return "Label already bound";
			case kErrorLabelAlreadyDefined: return "Label already defined";
			case kErrorLabelNameTooLong: return "Label name too long";
			case kErrorInvalidLabelName: return "Invalid label name";
			case kErrorInvalidParentLabel: return "Invalid parent label";
			case kErrorInvalidSection: return "Invalid section";
			case kErrorTooManySections: return "Too many sections";
			case kErrorInvalidSectionName: return "Invalid section name";
			case kErrorTooManyRelocations: return "Too many relocations";
			case kErrorInvalidRelocEntry: return "Invalid relocation entry";
			case kErrorRelocOffsetOutOfRange: return "Relocation offset out of range";
			case kErrorInvalidAssignment: return "Invalid assignment";
			case kErrorInvalidInstruction: return "Invalid instruction";
			case kErrorInvalidRegType: return "Invalid register type";
			case kErrorInvalidRegGroup: return "Invalid register group";
			case kErrorInvalidPhysId: return "Invalid physical register id";
			case kErrorInvalidVirtId: return "Invalid virtual register id";
			case kErrorInvalidElementIndex: return "Invalid element index";
			case kErrorInvalidPrefixCombination: return "Invalid prefix combination";
			case kErrorInvalidLockPrefix: return "Invalid lock prefix";
			case kErrorInvalidXAcquirePrefix: return "Invalid xacquire prefix";
			case kErrorInvalidXReleasePrefix: return "Invalid xrelease prefix";
			case kErrorInvalidRepPrefix: return "Invalid rep prefix";
			case kErrorInvalidRexPrefix: return "Invalid rex prefix";
			case kErrorInvalidExtraReg: return "Invalid extra register";
			case kErrorInvalidKMaskUse: return "Invalid mask register use";
			case kErrorInvalidKZeroUse: return "Invalid zeroing use";
			case kErrorInvalidBroadcast: return "Invalid broadcast";
			// ER is AVX-512 embedded rounding and SAE is its suppress-all-exceptions form; the
			// text spells out both.
			case kErrorInvalidEROrSAE: return "Invalid rounding or exception suppression";
			case kErrorInvalidAddress: return "Invalid address";
			case kErrorInvalidAddressIndex: return "Invalid address index";
			case kErrorInvalidAddressScale: return "Invalid address scale";
			case kErrorInvalidAddress64Bit: return "Invalid 64-bit address";
			case kErrorInvalidAddress64BitZeroExtension: return "Invalid zero-extended 64-bit address";
			case kErrorInvalidDisplacement: return "Invalid displacement";
			case kErrorInvalidSegment: return "Invalid segment";
			case kErrorInvalidImmediate: return "Invalid immediate";
			case kErrorInvalidOperandSize: return "Invalid operand size";
			case kErrorAmbiguousOperandSize: return "Ambiguous operand size";
			case kErrorOperandSizeMismatch: return "Operand size mismatch";
			case kErrorInvalidOption: return "Invalid option";
			case kErrorOptionAlreadyDefined: return "Option already defined";
			case kErrorInvalidTypeId: return "Invalid type id";
			// The high byte registers are AH, BH, CH and DH, which x86 cannot encode in an
			// instruction that carries a REX prefix.
			case kErrorInvalidUseOfGpbHi: return "Invalid use of a high byte register";
			case kErrorInvalidUseOfGpq: return "Invalid use of a 64-bit register";
			case kErrorInvalidUseOfF80: return "Invalid use of an 80-bit float";
			case kErrorNotConsecutiveRegs: return "Registers not consecutive";
			case kErrorConsecutiveRegsAllocation: return "Consecutive register allocation failed";
			case kErrorIllegalVirtReg: return "Illegal virtual register";
			case kErrorTooManyVirtRegs: return "Too many virtual registers";
			case kErrorNoMorePhysRegs: return "No more physical registers";
			case kErrorOverlappedRegs: return "Overlapped registers";
			case kErrorOverlappingStackRegWithRegArg: return "Stack register overlaps a register argument";
			case kErrorExpressionLabelNotBound: return "Expression label not bound";
			case kErrorExpressionOverflow: return "Expression overflow";
			case kErrorFailedToOpenAnonymousMemory: return "Failed to open anonymous memory";
			// A code without a case above ends here, so the result is never null and can go
			// straight to a %s or a stream.
			default: return "Unknown error";
			}
		}

		// The text must be non-null and zero-terminated.
		void debugOutput(const char* str) noexcept
		{
			// fputs adds no newline, so line ends must come from the text itself, and percent
			// signs in it are printed as they are.
			std::fputs(str, stderr);
		}

		// Must not return: asmjit declares it as a no-return function, so code after a failed
		// assertion may be compiled on that assumption.
		void assertionFailed(const char* file, int line, const char* msg) noexcept
		{
			std::fprintf(stderr, "asmjit assertion failed at %s:%d: %s\n", file, line, msg);
			// Ends the whole process without running destructors or atexit handlers; in the
			// plug-in that includes the host program.
			std::abort();
		}
	}
ASMJIT_END_NAMESPACE
