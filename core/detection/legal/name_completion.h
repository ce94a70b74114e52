// Russian names whose parts a model left out: the patronymic after a name ("Чернобаев Олег"
// + "Иванович"), the initials after a surname ("Смирнов" + "А.П.") or before it ("И.О." +
// "Степанченко"), and the surname after initials found alone. Each would stay in clear
// beside the token of the rest.
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel::legal {

// Widens the person findings in Cyrillic over the adjacent name parts on their line.
void complete_russian_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities);

}  // namespace quorvel::legal
