#pragma once
// For the interface test of signing in again (PELWYN_UI_TEST with PELWYN_TEST_PEERS naming the
// test peers' env file and PELWYN_TEST_USER a Dovecot user): adds a real account on those servers
// whose login failed, and lets the model try new passwords with real logins to that Dovecot and
// SMTP server. Until the program builds its sync engine, this stands in for the engine's
// password check; nothing is stored.

namespace kestovar {

class AppModel;

/// Does nothing unless both variables are set.
void installTestSignIn(AppModel& model);

}  // namespace kestovar
