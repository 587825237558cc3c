// A bare virtual display has no window manager, so the atoms a manager would make
// (WM_STATE, WM_PROTOCOLS, _NET_WM_STATE...) do not exist, and JUCE 7 then asks the
// server about a property named by atom 0, which ends the process. The editor trial
// makes those atoms on its own connection first and keeps that connection open, so
// the server does not reset them away.
#pragma once

namespace paneltest
{
	class WindowManagerAtoms
	{
	public:
		WindowManagerAtoms();
		~WindowManagerAtoms();
		bool ok() const { return display != nullptr; }

	private:
		void* display = nullptr;
	};
}
