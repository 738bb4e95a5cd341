/* Pulling the USB cable of the guest's device out and plugging it back:
 * the FTDI adapter is taken off QEMU's virtual USB by the host (QMP
 * device_del and device_add), the CDC-ACM device by switching the power
 * of its port on the dummy host controller's root hub off inside the
 * guest and on again. */
#ifndef RUVPOS_UART_CABLE_H
#define RUVPOS_UART_CABLE_H

struct guest;

struct cable {
    /* Pulls the cable once the terminal's trace has shown `count` lines
     * containing `cue`, and a moment more; the monotonic time of the pull,
     * or a negative number when the cue did not come or the pull failed. */
    double (*pull)(const struct guest* guest, const char* cue, int count);
    /* Plugs the cable back in and waits until the device is there again;
     * 1 once it is. */
    int (*plug)(const struct guest* guest);
};

/* The FTDI adapter, pulled by the host on the terminal's trace there. */
extern const struct cable host_cable;
/* The USB gadget's port, switched off on the trace of the guest's own
 * terminal. */
extern const struct cable gadget_cable;

/* Prints the kernel's messages since the last call, indented, so that the
 * run shows what each driver said at a pull and a plug. The first call
 * only marks where they start. */
void print_kernel_messages(void);

#endif
