// The board's two Ethernet ports in a network namespace of the unit's own,
// as ./run makes them: a veth pair eth0/eth1, both up.
#pragma once

// Makes the pair in the calling thread's network namespace and brings both
// ends up, with the loopback too when `loopbackUp`. Only system calls on
// buffers of the stack, so the child of a fork of a program with threads may
// call it. False when any step fails (the pair exists already, no rights).
bool makeBoardPorts(bool loopbackUp);

// Brings the link `name` of the calling thread's network namespace up.
bool bringLinkUp(const char* name);
