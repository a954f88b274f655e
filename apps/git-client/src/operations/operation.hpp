#pragma once
// placeholder: the operation model arrives with its own change
