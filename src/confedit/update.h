// The installation of a reply's details into the systems, perms and domain
// files. Each returns whether its detail went in; each ends the run if its
// file cannot be rewritten.
#ifndef AUTOREG_CONFEDIT_UPDATE_H_
#define AUTOREG_CONFEDIT_UPDATE_H_

#include "reply/reply.h"
#include "settings/settings.h"

namespace autoreg {

bool update_systems(const Settings& settings, const ReplyFields& fields);
bool update_perms(const Settings& settings, const ReplyFields& fields);
bool update_domain(const Settings& settings, const ReplyFields& fields);

}  // namespace autoreg

#endif  // AUTOREG_CONFEDIT_UPDATE_H_
