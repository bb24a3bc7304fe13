// "VYRThread": a second page of the application's script on a UI thread of its own. Constructing
// the object makes a hidden container on a new UI thread; "Start" loads the page into it. The
// creating page may wait for that container to end and collect its exit argument, or ask it to
// close. Script never runs on a worker thread: the thread is a whole container with its own
// message loop, and every end is cooperative: "Terminate" asks the container to close as "Exit"
// does (a thread killed from outside could leave locks held), and "Suspend" parks the thread's
// message loop between two messages, where it holds nothing, until "Resume". The thread's own
// page reaches its object as the "ThreadObject" of its container object (or through
// VYRCC.VYRGetThread), and may publish functions of its own script by name, or offer an object,
// ("RegisterInterface") that the creating page then calls as members of the thread object; a
// call is refused while the thread is suspended, as nobody could answer it.
#pragma once

#include <cstdint>

#include "script/dispatch_ex.h"

constexpr DISPID VYRTHREAD_START = 1;
constexpr DISPID VYRTHREAD_ID = 2;
constexpr DISPID VYRTHREAD_EXITARGUMENT = 3;
constexpr DISPID VYRTHREAD_WAIT = 4;
constexpr DISPID VYRTHREAD_EXIT = 5;
constexpr DISPID VYRTHREAD_TERMINATE = 6;
constexpr DISPID VYRTHREAD_SUSPEND = 7;
constexpr DISPID VYRTHREAD_RESUME = 8;
// The thread's page publishes a function of its script by name (name, enable: answers 0 or 2),
// or offers an object (one argument: answers whether it was taken), whose members the creating
// page then calls on the thread object itself; each call runs on the thread's own thread while
// the caller waits.
constexpr DISPID VYRTHREAD_REGISTERINTERFACE = 0x800100;
// Members of the registered object are reached through ids from here on.
constexpr DISPID VYRTHREAD_FORWARDED_BASE = 0x08900000;

// Window flags of a thread's container: protected, allowed the application's script, on a UI
// thread of its own.
constexpr DWORD VYRTHREAD_WINDOW_FLAGS = 0x40180000;

HRESULT VYRThreadInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// "VYRCC" member of the user-interface group (chained before that group's other members):
// VYRGetThread ([container]) -> [0, the "VYRThread" object of the script thread that runs the
// container's top-level window] or [2]; a container argument that does not resolve stands for
// the caller's own container. Answers DISP_E_MEMBERNOTFOUND for every other DISPID.
constexpr DISPID VYRCC_GETTHREAD = 1045;
HRESULT VYRCCThreadMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// Registers the class and answers the container object's "ThreadObject" for thread containers.
void VYRThreadRegisterScriptClass();
