#!/usr/bin/perl
# with_terminal.pl [--ask] OWNER COMMAND...: runs COMMAND with the terminal
# in its hands when OWNER (the run command's pid) holds it. The run command
# starts the install in the background, in a process group of its own, to
# stay answerable to signals; a password prompt there (sudo's) would be
# stopped by the terminal (SIGTTOU, SIGTTIN) and never show. So this borrows
# the terminal for the install's process group while COMMAND runs and gives
# it back after. A Ctrl-C meanwhile reaches this group, not the run command:
# it is passed on to the run command, which then ends everything as it does
# for any Ctrl-C. Without a terminal, or when another process group holds it
# (the run command itself in the background), COMMAND runs as it is.
# COMMAND stopped while it only asks (--ask: sudo -v), by Ctrl-Z or by
# reaching for a terminal this group does not hold, can't be answered: it is
# ended, the terminal left as it was, and this exits 3 (the group, stopped
# with it, goes on). Stopped while it installs, it is let go on: an install
# is not left half done; only a reach for the terminal ends it then.
# Perl, not Python: perl-base is on every Debian system before anything is
# installed.
use strict;
use warnings;
use POSIX qw(tcgetpgrp tcsetpgrp WNOHANG WUNTRACED WIFSTOPPED WSTOPSIG SIGTTIN SIGTTOU SIGKILL SIGCONT);

my $ask = @ARGV && $ARGV[0] eq '--ask' ? shift @ARGV : 0;
my ($owner, @command) = @ARGV;
@command or die "usage: with_terminal.pl [--ask] OWNER COMMAND...\n";
my $owner_group = getpgrp($owner);
my $tty;
$tty = undef unless open($tty, '+<', '/dev/tty');
my $borrow = $tty && $owner_group > 0 && tcgetpgrp(fileno $tty) == $owner_group && getpgrp(0) != $owner_group;
# The terminal's settings, put back should COMMAND be ended while it asks.
my $settings;
if ($borrow) {
    $settings = POSIX::Termios->new;
    $settings = undef unless $settings->getattr(fileno $tty);
}

# Taking the terminal from the background is what SIGTTOU would stop; a
# Ctrl-Z or a reach for the terminal stops the group's shells and COMMAND,
# not this, which then sees to them.
$SIG{$_} = 'IGNORE' for qw(TTOU TTIN TSTP);
tcsetpgrp(fileno $tty, getpgrp(0)) if $borrow;
my $interrupted = 0;
$SIG{INT} = $SIG{QUIT} = sub { $interrupted = 1; };
my $child = fork() // die "can't fork: $!\n";
if ($child == 0) {
    $SIG{$_} = 'DEFAULT' for qw(TTOU TTIN TSTP INT QUIT);
    exec { $command[0] } @command or die "can't run $command[0]: $!\n";
}

# give_back: the terminal goes back to the run command; after a Ctrl-C (once
# COMMAND has put the terminal as it was, or after a second) the run command
# hears of it. Not once the run command is gone: then nobody asked for it.
my $given_back = 0;
sub give_back {
    return if $given_back++;
    return unless $borrow;
    tcsetpgrp(fileno $tty, $owner_group);
    kill 'INT', $owner if $interrupted && kill 0, $owner;
}
my ($status, $since_interrupted) = (0, 0);
while (1) {
    my $done = waitpid($child, WNOHANG | WUNTRACED);
    # Perl's $? tells nothing of a stop: the status as the system gave it.
    if ($done == $child && WIFSTOPPED(${^CHILD_ERROR_NATIVE})) {
        my $signal = WSTOPSIG(${^CHILD_ERROR_NATIVE});
        if ($ask || $signal == SIGTTIN || $signal == SIGTTOU) {
            kill SIGKILL, $child;
            waitpid($child, 0);
            # Its terminal as it was; not where it was another's all along.
            $settings->setattr(fileno $tty, POSIX::TCSANOW) if $borrow && $settings;
            give_back();
            kill SIGCONT, -getpgrp(0);
            exit 3;
        }
        kill SIGCONT, -getpgrp(0);
        next;
    }
    if ($done == $child || $done < 0) {
        $status = $?;
        last;
    }
    # Twenty naps of 50 ms: a second.
    give_back() if $interrupted && ++$since_interrupted >= 20;
    select(undef, undef, undef, 0.05);
}
# A Ctrl-C that COMMAND read itself (sudo relays the keys to the command's
# own terminal, with Debian's use_pty) ended it with SIGINT: the same.
$interrupted = 1 if ($status & 127) == 2;
give_back();
# Ended by a signal as COMMAND was, so that the shells waiting for this end
# as they would have for COMMAND (a Ctrl-C ends them too).
if (my $signal = $status & 127) {
    $SIG{$_} = 'DEFAULT' for qw(INT QUIT);
    kill $signal, $$;
    exit 128 + $signal;
}
exit($status >> 8);
