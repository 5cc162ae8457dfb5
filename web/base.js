var TOKEN = "__TOKEN__";
/* The window shell shared by every program window. */
var Base = (function () {
  "use strict";
  return {};
})();
