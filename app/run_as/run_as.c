/* vyrcc-run-as: starts a program as another local account once that account's password is
 * checked, the way su(1) does, so that the container can do it without privileges of its own.
 * Installed set-user-id root beside the container (or run by a container that is root), it is
 * the only part that holds the privilege, and it never starts anything before the account's
 * own authentication (PAM service "vyrcc-run-as"; without a configuration of its own the
 * system's default applies) and account checks said yes.
 *
 *   vyrcc-run-as USER FOLDER PROGRAM [ARGUMENT...]
 *
 * The password comes on descriptor 3 (read to its end, never from the command line, where
 * other users could read it). Descriptor 4 is the report: a failure writes its code there as
 * four bytes (1326 wrong user or password, 1327 the account may not be used now, 5 this helper
 * may not change users, 2 the program could not be started, 87 bad call) and the helper ends;
 * a started program closes it unwritten, for it runs in the helper's place. FOLDER, when not
 * empty, is entered first. The program gets the caller's environment with the account's HOME,
 * USER and LOGNAME. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum {
  kLogonFailure = 1326,
  kAccountRestricted = 1327,
  kAccessDenied = 5,
  kNotStarted = 2,
  kBadCall = 87,
  kMaxPassword = 1024,
  kPasswordFd = 3,
  kReportFd = 4,
};

static char password[kMaxPassword + 1];

static void Wipe(void) {
  /* The compiler may not drop a store through a volatile pointer. */
  volatile char* p = password;
  for (size_t i = 0; i < sizeof password; ++i) p[i] = 0;
}

static void Fail(int code) {
  Wipe();
  int32_t value = code;
  ssize_t ignored = write(kReportFd, &value, sizeof value);
  (void)ignored;
  _exit(127);
}

/* Answers PAM's questions: the password for a hidden prompt, nothing for anything else that
 * asks (an open prompt gets no answer it could use), and messages are not shown. */
static int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  (void)data;
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  struct pam_response* out = calloc((size_t)count, sizeof *out);
  if (!out) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      out[i].resp = strdup(password);
      if (!out[i].resp) {
        for (int j = 0; j < i; ++j) free(out[j].resp);
        free(out);
        return PAM_BUF_ERR;
      }
    } else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      for (int j = 0; j < i; ++j) free(out[j].resp);
      free(out);
      return PAM_CONV_ERR;
    }
  }
  *responses = out;
  return PAM_SUCCESS;
}

static void ReadPassword(void) {
  size_t length = 0;
  for (;;) {
    ssize_t n = read(kPasswordFd, password + length, kMaxPassword - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(kBadCall);
    if (n == 0) break;
    length += (size_t)n;
    if (length == kMaxPassword) Fail(kLogonFailure); /* longer than any password kept */
  }
  password[length] = 0;
  if (strlen(password) != length) Fail(kLogonFailure); /* a zero byte inside */
  close(kPasswordFd);
}

int main(int argc, char** argv) {
  if (fcntl(kReportFd, F_SETFD, FD_CLOEXEC) != 0) return 127;
  if (argc < 4 || argv[1][0] == 0 || argv[3][0] == 0) Fail(kBadCall);
  const char* user = argv[1];
  const char* folder = argv[2];
  ReadPassword();
  if (geteuid() != 0) Fail(kAccessDenied);

  struct passwd* caller = getpwuid(getuid());
  struct passwd* account = getpwnam(user);
  if (!account) Fail(kLogonFailure);
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  char name[256], home[4096];
  if (snprintf(name, sizeof name, "%s", account->pw_name) >= (int)sizeof name ||
      snprintf(home, sizeof home, "%s", account->pw_dir ? account->pw_dir : "/") >= (int)sizeof home)
    Fail(kBadCall);

  pam_handle_t* pam = NULL;
  const struct pam_conv conversation = {Converse, NULL};
  if (pam_start("vyrcc-run-as", name, &conversation, &pam) != PAM_SUCCESS) Fail(kAccessDenied);
  if (caller) pam_set_item(pam, PAM_RUSER, caller->pw_name);
  int rc = pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  Wipe();
  if (rc != PAM_SUCCESS) {
    pam_end(pam, rc);
    Fail(kLogonFailure);
  }
  rc = pam_acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc != PAM_SUCCESS) {
    pam_end(pam, rc);
    Fail(kAccountRestricted);
  }
  /* Groups first, then the group id, then the user id, after which there is no way back. */
  if (initgroups(name, gid) != 0 || setgid(gid) != 0) {
    pam_end(pam, PAM_SYSTEM_ERR);
    Fail(kAccessDenied);
  }
  rc = pam_setcred(pam, PAM_ESTABLISH_CRED | PAM_SILENT);
  pam_end(pam, rc);
  if (rc != PAM_SUCCESS) Fail(kAccountRestricted);
  if (setuid(uid) != 0 || (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0))) Fail(kAccessDenied);
  if (folder[0] != 0 && chdir(folder) != 0) Fail(kNotStarted);

  if (setenv("HOME", home, 1) != 0 || setenv("USER", name, 1) != 0 || setenv("LOGNAME", name, 1) != 0)
    Fail(kNotStarted);
  execv(argv[3], argv + 3);
  Fail(kNotStarted);
  return 127;
}
