/*
 * Interns the listed atoms over a private X connection that the object owns until it is destroyed;
 * when no display opens, the pointer stays null and the destructor closes nothing.
 */
#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>

namespace paneltest
{
	WindowManagerAtoms::WindowManagerAtoms()
	{
		::Display* d = XOpenDisplay(nullptr);
		if (d == nullptr)
			return;
		const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
			"WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };
		for (const char* name : names)
			XInternAtom(d, name, False);
		XSync(d, False);
		display = d;
	}

	WindowManagerAtoms::~WindowManagerAtoms()
	{
		if (display != nullptr)
			XCloseDisplay(static_cast<::Display*>(display));
	}
}
