// Placeholder: the page bridge is written with the presentation windows.
(function (config) {})
