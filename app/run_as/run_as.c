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
 * a started program closes it unwritten. FOLDER, when not empty, is entered first. The program
 * gets the caller's environment with the account's HOME, USER and LOGNAME and what the PAM
 * session adds.
 *
 * The program runs in a PAM session of the account, as a login of it would: the session is
 * opened (its limits and environment apply to the program) before the helper gives up root in
 * a child that starts the program, and the helper, still root, waits for the program, closes
 * the session, and ends with the program's exit status. Signals that ask the helper to end
 * are passed on to the program.
 *
 * VYRCC_RUN_AS_PAM_DIR names a folder of PAM configuration to use instead of the system's;
 * it is obeyed only when the caller is root already, so no one gains a login by it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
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

static volatile sig_atomic_t child = 0;

static void PassOn(int signal) {
  if (child > 0) kill(child, signal);
}

/* The session's environment over the caller's. */
static void TakeSessionEnvironment(pam_handle_t* pam) {
  char** list = pam_getenvlist(pam);
  if (!list) return;
  for (char** entry = list; *entry; ++entry) {
    if (strchr(*entry, '=')) putenv(*entry); /* the entry becomes the environment's own */
  }
  free(list);
}

/* Ends the session opened for the program and the helper with it. */
static void EndSession(pam_handle_t* pam, int status) {
  int rc = pam_close_session(pam, PAM_SILENT);
  rc = pam_setcred(pam, PAM_DELETE_CRED | PAM_SILENT) == PAM_SUCCESS ? rc : PAM_CRED_ERR;
  pam_end(pam, rc);
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  _exit(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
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
  const char* confdir = getuid() == 0 ? getenv("VYRCC_RUN_AS_PAM_DIR") : NULL;
  const int started = confdir && confdir[0] == '/'
                          ? pam_start_confdir("vyrcc-run-as", name, &conversation, confdir, &pam)
                          : pam_start("vyrcc-run-as", name, &conversation, &pam);
  if (started != PAM_SUCCESS) Fail(kAccessDenied);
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
  /* The account's groups before its credentials, which may add to them; then the session,
   * whose limits the program inherits. */
  if (initgroups(name, gid) != 0) {
    pam_end(pam, PAM_SYSTEM_ERR);
    Fail(kAccessDenied);
  }
  rc = pam_setcred(pam, PAM_ESTABLISH_CRED | PAM_SILENT);
  if (rc != PAM_SUCCESS) {
    pam_end(pam, rc);
    Fail(kAccountRestricted);
  }
  rc = pam_open_session(pam, PAM_SILENT);
  if (rc != PAM_SUCCESS) {
    pam_setcred(pam, PAM_DELETE_CRED | PAM_SILENT);
    pam_end(pam, rc);
    Fail(kAccountRestricted);
  }
  TakeSessionEnvironment(pam);
  if (setenv("HOME", home, 1) != 0 || setenv("USER", name, 1) != 0 || setenv("LOGNAME", name, 1) != 0) {
    pam_close_session(pam, PAM_SILENT);
    pam_setcred(pam, PAM_DELETE_CRED | PAM_SILENT);
    pam_end(pam, PAM_SYSTEM_ERR);
    Fail(kNotStarted);
  }

  /* Signals that end the helper reach the program instead, from the moment it exists. */
  sigset_t ending, previous;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGQUIT);
  sigprocmask(SIG_BLOCK, &ending, &previous);
  const pid_t helper = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    pam_close_session(pam, PAM_SILENT);
    pam_setcred(pam, PAM_DELETE_CRED | PAM_SILENT);
    pam_end(pam, PAM_SYSTEM_ERR);
    Fail(kNotStarted);
  }
  if (pid == 0) {
    /* The program's side: the account's ids, after which there is no way back. */
    sigprocmask(SIG_SETMASK, &previous, NULL);
    if (setgid(gid) != 0 || setuid(uid) != 0 || (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0))) Fail(kAccessDenied);
    /* A helper that is ended takes its program with it. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != helper) _exit(127);
    if (folder[0] != 0 && chdir(folder) != 0) Fail(kNotStarted);
    execv(argv[3], argv + 3);
    Fail(kNotStarted);
  }
  /* The helper's side: the report is the program's to write (a failure before it starts), and
   * the caller hears the end of it once the program started. */
  child = pid;
  close(kReportFd);
  struct sigaction pass;
  memset(&pass, 0, sizeof pass);
  pass.sa_handler = PassOn;
  sigemptyset(&pass.sa_mask);
  for (int s = 0; s < 4; ++s) sigaction((int[]){SIGTERM, SIGINT, SIGHUP, SIGQUIT}[s], &pass, NULL);
  sigprocmask(SIG_SETMASK, &previous, NULL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 127 << 8;
      break;
    }
  }
  EndSession(pam, status);
  return 127;
}
