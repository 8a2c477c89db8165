/*
 * Process hygiene for the programs that handle PINs and passwords: no core
 * file that could carry them to disk, and no ptrace attach (nor reads of
 * /proc/<pid>/mem) by other processes of the same user.
 */
#ifndef TAVRIX_HYGIENE_H
#define TAVRIX_HYGIENE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the core file limit (soft and hard) to 0 and marks the process not
 * dumpable. Call first thing in main(), before any secret is read. 0 on
 * success, -1 when a step failed (errno says why; the other step is still
 * taken). */
int tavrix_harden_process(void);

#ifdef __cplusplus
}
#endif

#endif
