// The home page: installation offer or link field, and the status line that shows every launch
// error. The native side answers through window.__VORLA_INVOKE__(command, args), a promise that
// rejects with the plain error text.
(() => {
  "use strict";

  const invoke = window.__VORLA_INVOKE__;
  const status = document.getElementById("status");

  const errorText = (error) => (typeof error === "string" ? error : String(error?.message ?? error));
  // A launch error shown while the page still starts up must outlive the start-up's own answers.
  let launchErrorShown = false;

  invoke("installation_info", {}).then(
    (info) => {
      document.getElementById(info.needsInstall ? "installation" : "presenter").hidden = false;
      if (!launchErrorShown) status.textContent = "";
    },
    (error) => {
      status.textContent = errorText(error);
    },
  );

  const install = document.getElementById("install");
  install.addEventListener("click", () => {
    install.disabled = true;
    install.textContent = "Installing\u2026";
    status.textContent = "";
    invoke("install_application", {}).catch((error) => {
      status.textContent = errorText(error);
      install.disabled = false;
      install.textContent = "Try again";
    });
  });

  const form = document.querySelector("#presenter form");
  const field = document.getElementById("url");
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    status.textContent = "Opening\u2026";
    invoke("open_presentation", { input: field.value }).then(
      () => {
        status.textContent = "";
      },
      (error) => {
        status.textContent = errorText(error);
      },
    );
  });

  // Defined last: the native side calls it optionally, so before this point its messages only
  // reach standard error.
  window.__VORLA_SHOW_ERROR__ = (message) => {
    launchErrorShown = true;
    status.textContent = message;
  };
})();
